#include "Quorvex.Listener.Base.h"

#include "Quorvex.TestResult.h"
#include "System/SysUtils.h"
#include "Vcl/Classes.h"

namespace Quorvex {

std::string ParamValue(const TRequestParams &params, std::string_view name) {
  for (const auto &[n, v] : params)
    if (System::SameText(n, name))
      return v;
  return {};
}

std::int32_t ParamInt(const TRequestParams &params, std::string_view name, std::int32_t fallback) {
  for (const auto &[n, v] : params) {
    if (!System::SameText(n, name))
      continue;
    return System::TryParseInt<std::int32_t>(v).value_or(fallback);
  }
  return fallback;
}

TQuorvexListenerBase::TQuorvexListenerBase(Vcl::TMainLoop &mainLoop, std::weak_ptr<IQuorvexListenerDelegate> delegate,
                                           TOpenSourceProc openSource)
    : FMainLoop(mainLoop), FDelegate(delegate),
      FDeliveryState(std::make_shared<TDeliveryState>(TDeliveryState{std::move(delegate), std::move(openSource)})) {}

TQuorvexListenerBase::~TQuorvexListenerBase() = default;

void TQuorvexListenerBase::Start(const TListenerLog &) {}
void TQuorvexListenerBase::WriteClientSettings(const IOTAProjectPtr &, System::TCustomIniFile &) {}
void TQuorvexListenerBase::ClientSettingsChanged(const IOTAProjectPtr &, const std::string &) {}
void TQuorvexListenerBase::ProjectChanged(const IOTAProjectPtr &) {}
void TQuorvexListenerBase::ApplySettings(const TQuorvexSettings &) {}

void TQuorvexListenerBase::Deliver(std::function<void(IQuorvexListenerDelegate &)> call) {
  // The closure holds the listener's state weakly: once the listener (or the window) is gone, it does nothing.
  FMainLoop.Queue([state = std::weak_ptr<TDeliveryState>(FDeliveryState), call = std::move(call)] {
    const auto s = state.lock();
    if (!s)
      return;
    const auto delegate = s->Delegate.lock();
    if (!delegate)
      return;
    call(*delegate);
  });
}

void TQuorvexListenerBase::PostResult(std::string_view body) {
  Deliver([results = ReadTestResults(body)](IQuorvexListenerDelegate &d) { d.AddResults(results); });
}

void TQuorvexListenerBase::PostTestsStarted(std::int32_t totalCount) {
  Deliver([totalCount](IQuorvexListenerDelegate &d) { d.TestsStarted(totalCount); });
}

void TQuorvexListenerBase::PostTestsFinished() {
  Deliver([](IQuorvexListenerDelegate &d) { d.TestsFinished(); });
}

void TQuorvexListenerBase::PostClear() {
  Deliver([](IQuorvexListenerDelegate &d) { d.ClearResults(); });
}

void TQuorvexListenerBase::PostOpenFile(const TRequestParams &params) {
  std::string fileName = ParamValue(params, "filename");
  if (fileName.empty())
    return;
  const std::int32_t line = ParamInt(params, "linenumber", 1);
  const std::int32_t column = ParamInt(params, "column", 1);
  // The opener belongs to the window: it runs only while the window is there.
  FMainLoop.Queue(
      [state = std::weak_ptr<TDeliveryState>(FDeliveryState), fileName = std::move(fileName), line, column] {
        const auto s = state.lock();
        if (!s || !s->OpenSource || s->Delegate.expired())
          return;
        s->OpenSource(fileName, line, column);
      });
}

} // namespace Quorvex
