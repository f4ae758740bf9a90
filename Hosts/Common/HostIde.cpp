#include "HostIde.h"

#include <algorithm>
#include <map>

namespace Host {

using namespace ToolsAPI;

// Prints the message and answers at once, without waiting for the user. The answer is the first of
// OK, Yes and Cancel that is offered: Yes with No gives Yes, OK with Cancel gives OK. A dialog
// with none of the three, such as one with only No, gives mrNone.
Vcl::TModalResult TLineDialogs::MessageDlg(const std::string &msg, Vcl::TMsgDlgType, Vcl::TMsgDlgButtons buttons) {
  if (FPrint)
    FPrint(msg);
  for (auto b : {Vcl::TMsgDlgBtn::mbOK, Vcl::TMsgDlgBtn::mbYes, Vcl::TMsgDlgBtn::mbCancel})
    if (buttons.Contains(b))
      return Vcl::ModalResultOf(b);
  return Vcl::TModalResult::mrNone;
}

namespace {

// A menu owns its items, while an item holds its parent weakly; two strong references would form a
// cycle and keep both alive. Objects must be made with make_shared, since Add takes the parent
// reference from weak_from_this, which is empty for an object no shared_ptr owns.
class TMenuItem final : public INTAMenuItem, public std::enable_shared_from_this<TMenuItem> {
public:
  TMenuItem(std::string name, std::string caption, std::function<void()> onClick)
      : FName(std::move(name)), FCaption(std::move(caption)), FOnClick(std::move(onClick)) {}
  std::string GetName() const override { return FName; }
  std::string GetCaption() const override { return FCaption; }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  std::shared_ptr<INTAMenuItem> GetItem(int index) const override {
    return index >= 0 && index < GetCount() ? FItems[static_cast<std::size_t>(index)] : nullptr;
  }
  std::shared_ptr<INTAMenuItem> GetParent() const override { return FParent.lock(); }
  void Add(const std::shared_ptr<INTAMenuItem> &item) override {
    FItems.push_back(item);
    // Only items of this class can record a parent. Another implementation of INTAMenuItem is
    // still listed, but its parent is left alone.
    if (auto own = std::dynamic_pointer_cast<TMenuItem>(item))
      own->FParent = weak_from_this();
  }
  void Remove(const std::shared_ptr<INTAMenuItem> &item) override {
    std::erase(FItems, item);
    if (auto own = std::dynamic_pointer_cast<TMenuItem>(item))
      own->FParent.reset();
  }
  int GetImageIndex() const override { return FImageIndex; }
  void SetImageIndex(int index) override { FImageIndex = index; }
  void Click() override {
    if (FOnClick)
      FOnClick();
  }

private:
  std::string FName, FCaption;
  std::function<void()> FOnClick;
  std::vector<std::shared_ptr<INTAMenuItem>> FItems;
  std::weak_ptr<TMenuItem> FParent;
  int FImageIndex = -1;
};

class TImageList final : public INTAImageList {
public:
  int GetCount() const override { return static_cast<int>(FImages.size()); }
  // The returned index is the image's position. It stays valid for the life of the list because
  // images are only appended.
  int AddIcon(const TOTAImage &icon) override {
    FImages.push_back(std::make_shared<const TOTAImage>(icon)); // a copy: the plug-in's may go with its library
    return GetCount() - 1;
  }
  TOTABitmap Image(int index) const {
    return index >= 0 && index < GetCount() ? FImages[static_cast<std::size_t>(index)] : nullptr;
  }

private:
  std::vector<TOTABitmap> FImages;
};

// Registrations kept by index that a terminal shows nowhere; each is undone by its index.
template <class T> class TIndexed {
public:
  int Add(T item) {
    // FNext only grows, even across Remove and Clear, so an index is not handed out twice and a
    // late Remove cannot hit a newer item. After two adds (0 and 1) and Remove(0), the next add
    // gets 2. The map also keeps the items in the order they were added.
    FItems.emplace(FNext, std::move(item));
    return FNext++;
  }
  void Remove(int index) { FItems.erase(index); }
  std::size_t Count() const { return FItems.size(); }
  void Clear() { FItems.clear(); }
  // The items as they are now: what a call made for each adds or removes shows next time.
  std::vector<T> Items() const {
    std::vector<T> items;
    for (const auto &[index, item] : FItems)
      items.push_back(item);
    return items;
  }

private:
  std::map<int, T> FItems;
  int FNext = 0;
};

} // namespace

// Serves both sides of key binding: a binding registers through IOTAKeyboardServices and is called
// back with this same object as IOTAKeyBindingServices to add its keys. Each key entry carries the
// index of its binding, which is how removal finds it.
class THostIde::TKeyboard final : public IOTAKeyboardServices, public IOTAKeyBindingServices {
public:
  int AddKeyboardBinding(const std::shared_ptr<IOTAKeyboardBinding> &binding) override {
    const int index = FBindings.Add(binding);
    // Must be set before BindKeyboard, because the AddKeyBinding calls made from inside it tag
    // their keys with this index.
    FAdding = index;
    binding->BindKeyboard(*this);
    return index;
  }
  void RemoveKeyboardBinding(int index) override {
    FBindings.Remove(index);
    // Drops the keys along with the binding. Otherwise Press would go on calling procedures of a
    // binding that was removed.
    std::erase_if(FKeys, [index](const auto &key) { return key.Binding == index; });
  }
  bool AddKeyBinding(const std::vector<TShortCut> &keys, TKeyBindingProc proc, void *, int, const std::string &,
                     const std::string &) override {
    // A key that is already bound is accepted again. Both entries stay, and Press tries them in
    // the order they were added.
    FKeys.push_back({keys, std::move(proc), FAdding});
    return true;
  }
  void Clear() {
    FBindings.Clear();
    FKeys.clear();
  }

  // Gives the first key of each sequence, once, in the order of binding. Two bindings on the same
  // key yield one entry, and an empty sequence is passed over.
  std::vector<TShortCut> BoundKeys() const {
    std::vector<TShortCut> keys;
    for (const TKey &k : FKeys)
      if (!k.Keys.empty() && std::find(keys.begin(), keys.end(), k.Keys.front()) == keys.end())
        keys.push_back(k.Keys.front());
    return keys;
  }

  // Runs the procedures bound to this single key, oldest first, and tells whether one of them took
  // it. Unhandled passes the key on, Handled ends the search, and any other result counts as taken
  // but still lets the next procedure run. If the first leaves it Unhandled and the second answers
  // Handled, a third is not called and the result is true.
  bool Press(TShortCut key) {
    struct TContext final : IOTAKeyContext {};
    const TContext context;
    // A procedure may install or remove bindings: the procedures on the key are taken first.
    std::vector<TKeyBindingProc> procs;
    for (const TKey &k : FKeys)
      if (k.Keys.size() == 1 && k.Keys.front() == key && k.Proc)
        procs.push_back(k.Proc);
    bool handled = false;
    for (const TKeyBindingProc &proc : procs) {
      // Reset for each procedure, so one that leaves the result untouched counts as Unhandled
      // instead of inheriting the previous answer.
      TKeyBindingResult result = TKeyBindingResult::Unhandled;
      proc(context, key, result);
      if (result == TKeyBindingResult::Unhandled)
        continue;
      handled = true;
      if (result == TKeyBindingResult::Handled)
        break;
    }
    return handled;
  }

private:
  struct TKey {
    std::vector<TShortCut> Keys;
    TKeyBindingProc Proc;
    int Binding;
  };
  TIndexed<std::shared_ptr<IOTAKeyboardBinding>> FBindings;
  std::vector<TKey> FKeys;
  int FAdding = -1;
};

class THostIde::TNative final : public INTAServices {
public:
  std::shared_ptr<INTAForm> GetMainForm() const override { return MainForm; }
  std::shared_ptr<INTAMenuItem> GetMainMenu() const override { return MainMenu; }
  std::shared_ptr<INTAImageList> GetImageList() const override { return Images; }
  std::shared_ptr<INTAMenuItem> CreateMenuItem(const std::string &name, const std::string &caption,
                                               std::function<void()> onClick) override {
    return std::make_shared<TMenuItem>(name, caption, std::move(onClick));
  }

  std::shared_ptr<THostMainForm> MainForm = std::make_shared<THostMainForm>();
  // The top-level menus exist from the start, so a plug-in can find them by name and add its items
  // below. They have no click handler, and Click on them does nothing.
  std::shared_ptr<TMenuItem> MainMenu = [] {
    auto menu = std::make_shared<TMenuItem>("MainMenu", "", nullptr);
    const std::pair<const char *, const char *> menus[] = {{"FileMenu", "&File"},
                                                           {"EditMenu", "&Edit"},
                                                           {"ViewsMenu", "&View"},
                                                           {"ProjectMenu", "&Project"},
                                                           {"RunMenu", "&Run"}};
    for (const auto &[name, caption] : menus)
      menu->Add(std::make_shared<TMenuItem>(name, caption, nullptr));
    return menu;
  }();
  std::shared_ptr<TImageList> Images = std::make_shared<TImageList>();
};

class THostIde::TDesktop final : public INTADesktopServices {
public:
  void RegisterFieldAddress(const std::string &name, void *address, std::function<void()> freeWindow) override {
    // The address is the key, so registering the same address again replaces the earlier name and
    // callback.
    Fields[address] = {name, std::move(freeWindow)};
  }
  void UnregisterFieldAddress(void *address) override { Fields.erase(address); }
  void RegisterDesktopFormClass(const std::string &, const std::string &, const std::string &) override {}
  void FocusWindow(const std::string &) override {}
  void DockableFormCreated(TDockableForm &form) override { Forms.push_back(&form); }
  void DockableFormDestroyed(TDockableForm &form) override { std::erase(Forms, &form); }

  struct TField {
    std::string Name;
    std::function<void()> FreeWindow;
  };
  std::map<void *, TField> Fields;
  // Kept in order of creation. FindForm dereferences these pointers, so a form must be reported
  // through DockableFormDestroyed before its memory goes.
  std::vector<TDockableForm *> Forms; // not owned: the plug-in's
};

// One object stands behind five services and holds what the plug-in registers with them, plus the
// host's themes. THostIde reads its public fields directly to answer the host.
class THostIde::TRecorders final : public IOTAAboutBoxServices,
                                   public IOTASplashScreenServices,
                                   public INTAEnvironmentOptionsServices,
                                   public IOTAProjectManager,
                                   public IOTAIDEThemingServices {
public:
  int AddPluginInfo(const std::string &title, const std::string &description, const TOTABitmap &image, bool,
                    const std::string &, const std::string &) override {
    // The picture is copied: the plug-in's object may go with its library.
    return About.Add({title, description, image ? std::make_shared<const TOTAImage>(*image) : nullptr});
  }
  void RemovePluginInfo(int index) override { About.Remove(index); }
  void AddPluginBitmap(const std::string &caption, const TOTABitmap &bitmap, bool, const std::string &,
                       const std::string &) override {
    // The description stays empty, as this service passes none. No index is returned either, so an
    // entry cannot be taken back one by one.
    Splash.push_back({caption, {}, bitmap ? std::make_shared<const TOTAImage>(*bitmap) : nullptr});
  }
  void RegisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) override { Pages.push_back(options); }
  // Erases every equal pointer, so a page registered twice goes with a single call.
  void UnregisterAddInOptions(const std::shared_ptr<INTAAddInOptions> &options) override { std::erase(Pages, options); }
  int AddMenuItemCreatorNotifier(const std::shared_ptr<IOTAProjectMenuItemCreatorNotifier> &notifier) override {
    return Creators.Add(notifier);
  }
  void RemoveMenuItemCreatorNotifier(int index) override { Creators.Remove(index); }
  // Off until the host enables its themes (a terminal has none).
  bool IDEThemingEnabled() const override { return !Themes.empty(); }
  std::string GetActiveTheme() const override { return Themes.empty() ? std::string() : Themes[Active].Name; }
  std::shared_ptr<INTAStyleServices> GetStyleServices() const override {
    // Each call copies the active theme into a new object. Style services fetched before a theme
    // change therefore keep the old colours, and a plug-in must ask again after ChangedTheme.
    return Themes.empty() ? nullptr : std::make_shared<TStyle>(Themes[Active]);
  }
  void ApplyTheme(const std::string &) override {}
  void RegisterFormClass(const std::string &) override {}
  int AddNotifier(const std::shared_ptr<INTAIDEThemingServicesNotifier> &notifier) override {
    return Theming.Add(notifier);
  }
  void RemoveNotifier(int index) override { Theming.Remove(index); }

  // Releases the objects that belong to the plug-in. About and Splash are left, since they hold
  // texts and pictures copied on registration.
  void Clear() {
    Pages.clear();
    Creators.Clear();
    Theming.Clear();
  }

  // A theme's colours as the style services give them; one the theme does not name is black.
  class TStyle final : public INTAStyleServices {
  public:
    explicit TStyle(THostTheme theme) : FTheme(std::move(theme)) {}
    std::string GetName() const override { return FTheme.Name; }
    std::uint32_t GetSystemColor(const std::string &colorName) const override {
      const auto it = FTheme.SystemColors.find(colorName);
      return it != FTheme.SystemColors.end() ? it->second : 0;
    }

  private:
    THostTheme FTheme;
  };

  std::vector<THostTheme> Themes;
  // An index into Themes, valid whenever Themes is not empty: EnableThemes resets it to 0, and
  // SetActiveTheme stores only the position of a theme it found.
  std::size_t Active = 0;
  TIndexed<THostPluginInfo> About;
  std::vector<THostPluginInfo> Splash;
  std::vector<std::shared_ptr<INTAAddInOptions>> Pages;
  TIndexed<std::shared_ptr<IOTAProjectMenuItemCreatorNotifier>> Creators;
  TIndexed<std::shared_ptr<INTAIDEThemingServicesNotifier>> Theming;
};

namespace {

// Hands out references to objects that THostIde holds or borrows, so it must not be used once the
// IDE is gone, even if someone still keeps a pointer to it.
class TApplication final : public INTAApplicationServices {
public:
  TApplication(Vcl::TMainLoop &loop, Vcl::TDialogService &dialogs, Vcl::TClipboard &clipboard)
      : FLoop(loop), FDialogs(dialogs), FClipboard(clipboard) {}
  Vcl::TMainLoop &GetMainLoop() override { return FLoop; }
  Vcl::TDialogService &GetDialogs() override { return FDialogs; }
  Vcl::TClipboard &GetClipboard() override { return FClipboard; }

private:
  Vcl::TMainLoop &FLoop;         // not owned; the IDE's
  Vcl::TDialogService &FDialogs; // not owned; the IDE's
  Vcl::TClipboard &FClipboard;   // not owned; the IDE's
};

} // namespace

THostIde::THostIde(std::string hostName, std::function<void(const std::string &)> print)
    : THostIde(std::move(hostName), std::move(print), std::make_unique<Vcl::TAsioLoop>(), nullptr, nullptr) {}

THostIde::THostIde(std::string hostName, std::function<void(const std::string &)> print, Vcl::TMainLoop &loop,
                   std::function<void()> shutdown)
    : THostIde(std::move(hostName), std::move(print), nullptr, &loop, std::move(shutdown)) {}

// Both public constructors end here, and exactly one of ownLoop and loop must be set. Members
// initialise in the order of their declaration, not of this list, so FOwnLoop has to be declared
// before FLoop, and FNotifiers before the services that receive it. The editor's callback reads
// FGroup when it is called, so it sees a project opened later; it also captures this, which ties
// it to the object's address. A host name that HostRegistryKey rejects raises
// std::invalid_argument.
THostIde::THostIde(std::string hostName, std::function<void(const std::string &)> print,
                   std::unique_ptr<Vcl::TAsioLoop> ownLoop, Vcl::TMainLoop *loop, std::function<void()> shutdown)
    : FOwnLoop(std::move(ownLoop)), FLoop(loop ? *loop : *FOwnLoop), FShutdownLoop(std::move(shutdown)),
      FDialogs(std::move(print)), FNotifiers(std::make_shared<THostNotifiers>()),
      FServices(std::make_shared<THostServices>(FNotifiers, hostName)),
      FEditor(THostEditor::Create(FLoop, FNotifiers, [this] { return FGroup; })),
      FDebugger(std::make_shared<THostDebuggerServices>()), FNative(std::make_shared<TNative>()),
      FDesktop(std::make_shared<TDesktop>()), FKeyboard(std::make_shared<TKeyboard>()),
      FRecorders(std::make_shared<TRecorders>()), FRegistry(std::make_shared<TServiceRegistry>()) {
  THostBuildOptions options;
  // A host project that names its own main source wins. An empty name, or a project of another
  // class, falls back to DefaultMainSource.
  options.MainSource = [](const std::shared_ptr<IOTAProject> &project) {
    if (auto own = std::dynamic_pointer_cast<Hosts::THostProject>(project))
      if (std::string main = own->GetMainSource(); !main.empty())
        return main;
    return DefaultMainSource(project);
  };
  // The build side gets the same options object, notifier hub and debugger that the plug-in
  // reaches through the registry, so a change made on one side is seen on the other.
  FBuild = THostBuild::Create(FLoop, FEditor, FServices->GetEnvironmentOptions(), FNotifiers, FDebugger, options);
  FBuild->AddActions(*FNative->MainForm);

  FRegistry->Add<IOTAServices>(FServices);
  FEditor->AddTo(*FRegistry);
  FRegistry->Add<IOTADebuggerServices>(FDebugger);
  FRegistry->Add<IOTAKeyboardServices>(FKeyboard);
  FRegistry->Add<INTAServices>(FNative);
  // The same recorder is entered once for each interface it implements, because the registry is
  // filled per interface type.
  FRegistry->Add<IOTAAboutBoxServices>(FRecorders);
  FRegistry->Add<IOTASplashScreenServices>(FRecorders);
  FRegistry->Add<INTAEnvironmentOptionsServices>(FRecorders);
  FRegistry->Add<IOTAProjectManager>(FRecorders);
  FRegistry->Add<IOTAIDEThemingServices>(FRecorders);
  FRegistry->Add<INTADesktopServices>(FDesktop);
  FRegistry->Add<INTAApplicationServices>(std::make_shared<TApplication>(FLoop, FDialogs, FClipboard));
}

// The hub is emptied before CloseAll, so nothing that closing sends through it can reach the
// plug-in. The loop goes last because the editor and build side were built on it; a borrowed loop
// is ended through the host's callback, if one was given.
THostIde::~THostIde() {
  // What the plug-in left registered is let go without a call: its library may be gone.
  FNotifiers->Clear();
  FRecorders->Clear();
  FEditor->CloseAll();
  // Only an IDE that was published puts the former services back. When several are published, they
  // must be destroyed in reverse order, or the global ends up at the registry of one that is
  // already gone.
  if (FPublished)
    BorlandIDEServices = FPrevious;
  if (FOwnLoop)
    FOwnLoop->Shutdown();
  else if (FShutdownLoop)
    FShutdownLoop();
}

std::vector<std::shared_ptr<INTAAddInOptions>> THostIde::OptionsPages() const { return FRecorders->Pages; }

std::vector<THostPluginInfo> THostIde::AboutEntries() const { return FRecorders->About.Items(); }

TOTABitmap THostIde::MenuImage(int index) const { return FNative->Images->Image(index); }

std::vector<THostPluginInfo> THostIde::SplashBitmaps() const { return FRecorders->Splash; }

// A second call must do nothing: it would save this IDE's own registry as the previous one, and
// the destructor would then leave that in the global.
void THostIde::Publish() {
  if (FPublished)
    return;
  FPrevious = BorlandIDEServices;
  BorlandIDEServices = FRegistry;
  FPublished = true;
}

// The group is stored before the notification, so a notifier that asks for the active project
// already gets the new one. The cancel flag is not looked at, as the project is open by then. If
// opening raises, the old group stays and nobody is notified.
void THostIde::OpenProject(const std::string &fileName) {
  FGroup = Hosts::OpenProjectGroup(fileName, Hosts::HostPlatform(), FIdeProject);
  bool cancel = false;
  FNotifiers->FileNotification(TFileNotification::ActiveProjectChanged, fileName, cancel);
}

std::vector<TShortCut> THostIde::BoundKeys() const { return FKeyboard->BoundKeys(); }

bool THostIde::PressKey(TShortCut key) { return FKeyboard->Press(key); }

// The first theme becomes the active one, and no theming notifier is called. An empty list turns
// theming off again.
void THostIde::EnableThemes(std::vector<THostTheme> themes) {
  FRecorders->Themes = std::move(themes);
  FRecorders->Active = 0;
}

// Returns false, without notifying, for an unknown name or the theme already active. With Light
// and Dark enabled, asking for Dark moves the index from 0 to 1 and returns true; asking again
// returns false. Names are compared exactly, letter case included.
bool THostIde::SetActiveTheme(const std::string &name) {
  const auto &themes = FRecorders->Themes;
  const auto it = std::find_if(themes.begin(), themes.end(), [&](const THostTheme &t) { return t.Name == name; });
  if (it == themes.end() || static_cast<std::size_t>(it - themes.begin()) == FRecorders->Active)
    return false;
  // One copy serves both rounds, so a notifier that hears ChangingTheme also hears ChangedTheme,
  // even if the list changes in between. The index moves between the rounds: the first still sees
  // the old theme, the second the new one.
  const auto notifiers = FRecorders->Theming.Items();
  for (const auto &notifier : notifiers)
    notifier->ChangingTheme();
  FRecorders->Active = static_cast<std::size_t>(it - themes.begin());
  for (const auto &notifier : notifiers)
    notifier->ChangedTheme();
  return true;
}

std::string THostIde::ActiveTheme() const { return FRecorders->GetActiveTheme(); }

TOTAProjectManagerMenuList THostIde::ProjectMenus(const std::shared_ptr<IOTAProject> &project,
                                                  const std::vector<std::string> &identList, bool isMultiSelect) const {
  TOTAProjectManagerMenuList items;
  for (const auto &creator : FRecorders->Creators.Items())
    creator->AddMenu(project, identList, items, isMultiSelect);
  // Nulls must go before the sort, whose comparison dereferences the items. The sort is stable, so
  // entries at equal positions keep the order their creators added them: positions 20, 10, 10
  // become the two tens in their old order, then 20.
  std::erase(items, nullptr);
  std::stable_sort(items.begin(), items.end(),
                   [](const auto &a, const auto &b) { return a->GetPosition() < b->GetPosition(); });
  return items;
}

// Runs one item the way a click would, with a single context for the project and ident shared by
// all three steps. PreExecute can refuse, and then neither Execute nor PostExecute runs.
void THostIde::ExecuteProjectMenu(const std::shared_ptr<IOTAProjectManagerMenu> &item,
                                  const std::shared_ptr<IOTAProject> &project, const std::string &ident) {
  if (!item)
    return;
  const TOTAMenuContextList contexts{std::make_shared<TProjectMenuContext>(project, ident)};
  if (!item->PreExecute(contexts))
    return;
  item->Execute(contexts);
  item->PostExecute(contexts);
}

// Returns the earliest created form with that name, or null. The plug-in owns the form, so the
// pointer is good only until the form is destroyed.
TDockableForm *THostIde::FindForm(const std::string &name) const {
  for (TDockableForm *form : FDesktop->Forms)
    if (form->Name() == name)
      return form;
  return nullptr;
}

} // namespace Host
