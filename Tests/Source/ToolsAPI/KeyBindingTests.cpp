/*
 * Checks how a binding made by `TKeyBinding::Create` behaves against the in-memory IDE's keyboard
 * services: what it registers, what a key press does and how it leaves. The fixture's
 * `MakeBinding` fills the fields, `Install` adds the binding and its key to `Ide.Keyboard`,
 * `PressKey` then runs `KeyProc`, which records the key in `Pressed`, and `Destroyed` takes both
 * registrations out again.
 */
#include "ToolsAPI.KeyBinding.h"

#include "FakeIde.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ToolsAPI;
using FakeIde::TFakeIde;

namespace {

// The two values differ only in the bit 0x2000 (41080 - 32888 = 8192), so a key match that ignored
// this bit would show up as a wrong press.
constexpr TShortCut ShiftAltF9 = 41080;
constexpr TShortCut AltF9 = 32888;

class KeyBindingTest : public testing::Test {
protected:
  TFakeIde Ide;
  std::vector<TShortCut> Pressed;

  std::shared_ptr<TKeyBinding> MakeBinding(TShortCut key, TKeyBindingResult answer = TKeyBindingResult::Handled) {
    auto binding = TKeyBinding::Create();
    binding->BindingType = TBindingType::Partial;
    binding->DisplayName = "Run selected tests";
    binding->Name = "RunSelectedTests";
    binding->ShortCut = key;
    // The handler captures the fixture by pointer, so a binding must not be pressed once its test
    // has ended.
    binding->KeyProc = [this, answer](const IOTAKeyContext &, TShortCut keyCode, TKeyBindingResult &result) {
      Pressed.push_back(keyCode);
      // For `Unhandled` the result stays unwritten, so the test sees the value that `KeyProc` was
      // handed and not one it set.
      if (answer != TKeyBindingResult::Unhandled)
        result = answer;
    };
    return binding;
  }
};

TEST_F(KeyBindingTest, AnswersWithItsFields) {
  const auto binding = MakeBinding(ShiftAltF9);
  IOTAKeyboardBinding &registered = *binding;
  EXPECT_EQ(registered.GetBindingType(), TBindingType::Partial);
  EXPECT_EQ(registered.GetDisplayName(), "Run selected tests");
  EXPECT_EQ(registered.GetName(), "RunSelectedTests");
  binding->BindingType = TBindingType::Complete;
  EXPECT_EQ(registered.GetBindingType(), TBindingType::Complete);
}

TEST_F(KeyBindingTest, InstallBindsExactlyItsOneKeyToKeyProc) {
  const auto binding = MakeBinding(ShiftAltF9);
  binding->Install(Ide.Keyboard);

  ASSERT_EQ(Ide.Keyboard->Bindings.Count(), 1u);
  const int index = Ide.Keyboard->Bindings.IndexOf(std::static_pointer_cast<IOTAKeyboardBinding>(binding));
  ASSERT_GE(index, 0);
  ASSERT_EQ(Ide.Keyboard->Keys.size(), 1u);
  const auto &key = Ide.Keyboard->Keys.front();
  EXPECT_EQ(key.Keys, std::vector<TShortCut>{ShiftAltF9});
  EXPECT_EQ(key.Context, nullptr);
  EXPECT_EQ(key.Flags, 7);
  EXPECT_EQ(key.Keyboard, "");
  EXPECT_EQ(key.MenuItemName, "");
  EXPECT_EQ(key.BindingIndex, index);

  EXPECT_EQ(Ide.Keyboard->PressKey(AltF9), TKeyBindingResult::Unhandled);
  EXPECT_TRUE(Pressed.empty());
  EXPECT_EQ(Ide.Keyboard->PressKey(ShiftAltF9), TKeyBindingResult::Handled);
  EXPECT_EQ(Pressed, std::vector<TShortCut>{ShiftAltF9});
  binding->Destroyed();
}

TEST_F(KeyBindingTest, OnlyKeyProcSetsTheBindingResult) {
  const auto binding = MakeBinding(AltF9, TKeyBindingResult::Unhandled);
  binding->Install(Ide.Keyboard);
  EXPECT_EQ(Ide.Keyboard->PressKey(AltF9), TKeyBindingResult::Unhandled);
  EXPECT_EQ(Pressed, std::vector<TShortCut>{AltF9});
  binding->Destroyed();
}

TEST_F(KeyBindingTest, DestroyedRemovesItsBindingByTheKeptIndexOnce) {
  const auto other = MakeBinding(AltF9);
  other->Install(Ide.Keyboard);
  const auto binding = MakeBinding(ShiftAltF9);
  binding->Install(Ide.Keyboard);
  ASSERT_EQ(Ide.Keyboard->Bindings.Count(), 2u);

  // The second call must find the index already given up; a repeated removal would be listed in
  // `BadRemovals` or cost the other binding its place.
  binding->Destroyed();
  binding->Destroyed();

  EXPECT_EQ(Ide.Keyboard->Bindings.Count(), 1u);
  ASSERT_EQ(Ide.Keyboard->Keys.size(), 1u);
  EXPECT_EQ(Ide.Keyboard->Keys.front().Keys, std::vector<TShortCut>{AltF9});
  EXPECT_TRUE(Ide.Keyboard->Bindings.BadRemovals().empty());
  other->Destroyed();
}

TEST_F(KeyBindingTest, NotInstalledOrWithoutServicesRemovesNothing) {
  const auto binding = MakeBinding(ShiftAltF9);
  binding->Destroyed();
  // Null services register nothing, so the `Destroyed` that follows has no index to remove.
  binding->Install(nullptr);
  binding->Destroyed();
  EXPECT_EQ(Ide.Keyboard->Bindings.Count(), 0u);
  EXPECT_TRUE(Ide.Keyboard->Bindings.BadRemovals().empty());
}

TEST_F(KeyBindingTest, FreedOnceDestroyedAndNoOwnerHoldsIt) {
  std::weak_ptr<TKeyBinding> weak;
  {
    const auto binding = MakeBinding(ShiftAltF9);
    binding->Install(Ide.Keyboard);
    weak = binding;
  }
  ASSERT_FALSE(weak.expired()); // the keyboard services hold it

  // A raw pointer adds no reference, so the one that the services hold is the last when
  // `Destroyed` runs.
  IOTANotifier *registered = Ide.Keyboard->Bindings.Items().front().get();
  registered->Destroyed();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(Ide.Keyboard->Keys.empty());
}

} // namespace
