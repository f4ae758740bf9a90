#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ListenerTestSupport.h"
#include "Quorvex.Listener.Base.h"
#include "Vcl/Classes.h"

namespace {

using ListenerTests::TRecordingDelegate;
using Quorvex::TQuorvexListenerBase;
using Quorvex::TRequestParams;
using testing::ElementsAre;
using testing::IsEmpty;

struct TOpened {
  std::string File;
  int Line, Column;
  friend bool operator==(const TOpened &, const TOpened &) = default;
};

class ListenerBase : public testing::Test {
protected:
  Vcl::TDeterministicLoop Loop;
  std::shared_ptr<TRecordingDelegate> Delegate = std::make_shared<TRecordingDelegate>(Loop);
  // The window's way of handing out a weak reference to itself: a token that does not own it.
  std::shared_ptr<Quorvex::IQuorvexListenerDelegate> WindowToken{Delegate.get(), [](auto *) {}};
  std::vector<TOpened> Opened;
  std::unique_ptr<TQuorvexListenerBase> Listener =
      std::make_unique<TQuorvexListenerBase>(Loop, WindowToken, [this](const std::string &file, int line, int column) {
        Opened.push_back({file, line, column});
      });
};

TEST_F(ListenerBase, DeliversOnTheMainLoopInPostingOrder) {
  std::thread transport([&] {
    Listener->PostTestsStarted(2);
    Listener->PostResult(R"([{"resulttype":"Passed","testname":"a","path":"P"}])");
    Listener->PostResult("[]"); // an empty batch is still delivered
    Listener->PostClear();
    Listener->PostTestsFinished();
  });
  transport.join();
  EXPECT_THAT(Delegate->Calls, IsEmpty()) << "nothing may reach the window before the main loop runs";
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls,
              ElementsAre("TestsStarted(2)", "AddResults[P.a]", "AddResults[]", "ClearResults", "TestsFinished"));
  EXPECT_FALSE(Delegate->OffMainThread);
  ASSERT_EQ(Delegate->Results.size(), 1u);
  EXPECT_TRUE(Delegate->Results[0].Executed);
}

TEST_F(ListenerBase, AResultsBodyThatIsNoArrayFailsAndQueuesNothing) {
  for (const char *body : {R"({"resulttype":"Passed"})", "[{]", "", R"([1])"}) {
    EXPECT_ANY_THROW(Listener->PostResult(body)) << body;
  }
  EXPECT_EQ(Loop.QueuedCount(), 0u);
}

TEST_F(ListenerBase, DeliveriesQueuedWhenTheListenerIsGoneAreDropped) {
  Listener->PostTestsStarted(1);
  Listener->PostOpenFile({{"filename", "Unit1.pas"}});
  Listener.reset();
  Loop.ProcessMessages();
  EXPECT_THAT(Delegate->Calls, IsEmpty());
  EXPECT_THAT(Opened, IsEmpty());
}

TEST_F(ListenerBase, DeliveriesQueuedWhenTheWindowIsGoneAreDropped) {
  Listener->PostResult(R"([{"resulttype":"Failed","testname":"a"}])");
  Listener->PostTestsFinished();
  Listener->PostOpenFile({{"filename", "Unit1.pas"}});
  WindowToken.reset(); // the window is destroyed
  EXPECT_EQ(Loop.ProcessMessages(), 3u);
  EXPECT_THAT(Delegate->Calls, IsEmpty());
  EXPECT_THAT(Opened, IsEmpty());
}

TEST_F(ListenerBase, HoldsItsWindowWithoutKeepingItAlive) {
  std::weak_ptr<TRecordingDelegate> watch = Delegate;
  auto listener = std::make_unique<TQuorvexListenerBase>(Loop, Delegate);
  Delegate.reset();
  EXPECT_TRUE(watch.expired());
  listener->PostTestsFinished();
  EXPECT_EQ(Loop.ProcessMessages(), 1u);
}

TEST_F(ListenerBase, OpenFileReadsItsParameters) {
  struct TCase {
    TRequestParams Params;
    std::vector<TOpened> Expected;
  };
  const TCase cases[] = {
      {{{"filename", "Unit1.pas"}}, {{"Unit1.pas", 1, 1}}},
      {{{"FileName", "C:\\src\\Unit 2.pas"}, {"LineNumber", "42"}, {"Column", "7"}}, {{"C:\\src\\Unit 2.pas", 42, 7}}},
      {{{"filename", "U"}, {"linenumber", "forty"}, {"column", "3x"}}, {{"U", 1, 1}}},
      {{{"filename", "U"}, {"linenumber", "0"}, {"column", "-2"}}, {{"U", 0, -2}}},
      {{{"filename", "U"}, {"linenumber", "99999999999"}}, {{"U", 1, 1}}},
      {{{"filename", "first"}, {"filename", "second"}}, {{"first", 1, 1}}},
      {{{"filename", ""}, {"linenumber", "5"}}, {}},
      {{{"linenumber", "5"}}, {}},
  };
  for (const TCase &c : cases) {
    Opened.clear();
    Listener->PostOpenFile(c.Params);
    Loop.ProcessMessages();
    EXPECT_EQ(Opened, c.Expected) << testing::PrintToString(c.Params);
  }
  EXPECT_THAT(Delegate->Calls, IsEmpty());
}

TEST(ListenerParams, WholeNumbers) {
  struct TCase {
    const char *Text;
    int Expected;
  };
  const TCase cases[] = {{"12", 12},
                         {"+12", 12},
                         {"-12", -12},
                         {"007", 7},
                         {"", -1},
                         {" 12", -1},
                         {"12 ", -1},
                         {"1e3", -1},
                         {"0x10", -1},
                         {"+-1", -1},
                         {"2147483647", 2147483647},
                         {"2147483648", -1},
                         {"-2147483648", -2147483647 - 1}};
  for (const TCase &c : cases)
    EXPECT_EQ(Quorvex::ParamInt({{"n", c.Text}}, "N", -1), c.Expected) << '"' << c.Text << '"';
  EXPECT_EQ(Quorvex::ParamInt({}, "n", 9), 9);
}

} // namespace
