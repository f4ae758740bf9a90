// The host's environment as the plug-in reads it: options, the registry key, IDE notifiers and their file
// notifications, and the last input the host reports.
#include "HostTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace HostTests;
using Host::THostEnvironmentOptions;
using Host::THostIdeNotifiers;
using Host::THostInput;
using Host::THostServices;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// String options start as an empty string and the two switches as false, while an unknown name
// gives the empty variant, so a caller can tell "not set" from "no such option".
TEST(HostEnvironment, OptionsStartAtTheirDefaultsAndAreNamedIgnoringCase) {
  THostEnvironmentOptions options;
  const struct {
    const char *Name;
    TVariant Value;
  } defaults[] = {
      {"LibraryPath", std::string()},  {"BrowsingPath", std::string()}, {"BackgroundCompilation", false},
      {"ShowCompilerProgress", false}, {"NoSuchOption", TVariant{}},
  };
  for (const auto &d : defaults)
    EXPECT_EQ(options.GetOptionValue(d.Name), d.Value) << d.Name;
  options.SetOptionValue("librarypath", std::string("/usr/lib/fpc/units;$(HOME)/units"));
  options.SetOptionValue("BackgroundCompilation", true);
  // Set in lower case and read in upper case, the value comes back as given: $(HOME) is not
  // expanded here.
  EXPECT_EQ(options.GetOptionValue("LIBRARYPATH"), TVariant(std::string("/usr/lib/fpc/units;$(HOME)/units")));
  EXPECT_EQ(options.GetOptionValue("backgroundcompilation"), TVariant(true));
}

TEST(HostEnvironment, ServicesGiveTheHostsRegistryKeyAndItsOptions) {
  const auto hub = std::make_shared<THostIdeNotifiers>();
  const THostServices services(hub, "Console");
  EXPECT_EQ(services.GetBaseRegistryKey(), "Software\\Quorvex\\Console");
  EXPECT_EQ(services.GetEnvironmentOptions(), services.Environment());
  // The host name becomes the last part of the registry key, so the constructor throws for an
  // empty name and for one that carries backslashes.
  for (const char *bad : {"", "Console\\..\\Other"})
    EXPECT_THAT([&] { THostServices(hub, bad); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("host name")))
        << bad;
}

TEST(HostEnvironment, IdeNotifiersHearFileNotificationsAndMayRemoveThemselves) {
  const auto hub = std::make_shared<THostIdeNotifiers>();
  const auto services = std::make_shared<THostServices>(hub, "Tests");
  std::vector<std::string> log;
  const auto first = TIDENotifier::Create(services);
  const auto second = TIDENotifier::Create(services);
  first->OnFileNotification = [&](TFileNotification, const std::string &fileName, bool &cancel) {
    log.push_back("first " + fileName);
    cancel = true;
    second->Destroyed(); // the other notifier goes while the notification is under way: it hears nothing
  };
  second->OnFileNotification = [&](TFileNotification, const std::string &fileName, bool &) {
    log.push_back("second " + fileName);
  };
  // Create has registered both with the hub through the services; no further call is needed.
  EXPECT_EQ(hub->Count(), 2u);
  bool cancel = false;
  hub->FileNotification(TFileNotification::FileClosing, "/p/Unit1.pas", cancel);
  // The hub passes cancel by reference, so the answer of one notifier reaches whoever sent the
  // notification.
  EXPECT_TRUE(cancel);
  EXPECT_THAT(log, ElementsAre("first /p/Unit1.pas"));
  // Only the second one is gone; the first stays registered until its own Destroyed.
  EXPECT_EQ(hub->Count(), 1u);
  first->Destroyed();
  EXPECT_EQ(hub->Count(), 0u);
  services->RemoveNotifier(7); // an index never given is ignored
}

TEST(HostEnvironment, TheLoopsClockReadsTheInputTheHostReports) {
  // Held by pointer so that the test can destroy it before the loop that reads from it.
  auto input = std::make_unique<THostInput>(1000);
  // The loop is given the source and not the input object, so it does not depend on that object's
  // lifetime.
  Vcl::TAsioLoop loop(input->Source());
  EXPECT_EQ(loop.Clock().GetLastInputTick(), 1000u);
  input->NoteInput(4321);
  EXPECT_EQ(loop.Clock().GetLastInputTick(), 4321u);
  input.reset(); // the clock keeps reading what was reported last
  EXPECT_EQ(loop.Clock().GetLastInputTick(), 4321u);
}

} // namespace
