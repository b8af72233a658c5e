// Outlook's object model as this system uses it: the application with its
// version and events, the name space, folders, item collections and items.
// There is no Outlook on Linux, so this is an interface only: a host that
// has an Outlook (the add-in's host, a test's in-memory model) implements it.
//
// Objects are shared: a getter hands out a shared_ptr that stays usable while
// it is held, as an automation reference does. A call that Outlook would
// answer with an automation error throws EOutlookError.
//
// Threads: Outlook's objects belong to its main thread; every call, and every
// event, happens there.
//
// Items come as IItem and are taken as the kind the caller needs (a mail item
// or a contact item).
//
// Outlook itself is reached through CreateOutlookApplication (the automation
// object "Outlook.Application"); on Linux nothing provides one, so it answers
// "not available" unless a host or a test installs a factory.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace OutlookModel {

// An automation error raised by Outlook.
class EOutlookError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Outlook's default folder numbers (OlDefaultFolders).
enum TDefaultFolder : int {
    olFolderDeletedItems = 3,
    olFolderInbox = 6,
};

// Outlook's item kinds as a folder's DefaultItemType gives them (OlItemType).
enum TItemType : int {
    olMailItem = 0,
    olContactItem = 2,
};

class IFolder;

class IMailItem {
  public:
    virtual ~IMailItem() = default;
    virtual std::string GetSubject() const = 0;
    virtual bool GetUnRead() const = 0;
    virtual void SetUnRead(bool unread) = 0;
    // Moves the item into the folder and gives the moved item; this one is
    // no longer in its old folder afterwards.
    virtual std::shared_ptr<IMailItem> Move(IFolder& destination) = 0;
};

// A contact: its three e-mail addresses, each empty when unset.
class IContactItem {
  public:
    virtual ~IContactItem() = default;
    virtual std::string GetEmail1Address() const = 0;
    virtual std::string GetEmail2Address() const = 0;
    virtual std::string GetEmail3Address() const = 0;
};

// Any member of an item collection.
class IItem {
  public:
    virtual ~IItem() = default;
    // The item as a mail item; empty when it is another kind of item.
    virtual std::shared_ptr<IMailItem> AsMailItem() = 0;
    // The item as a contact; empty when it is another kind (a distribution
    // list, a note).
    virtual std::shared_ptr<IContactItem> AsContactItem() = 0;
};

// A folder's items, as a live collection.
class IItems {
  public:
    virtual ~IItems() = default;
    // The number of items; Item takes 1 to GetCount().
    virtual int GetCount() = 0;
    virtual std::shared_ptr<IItem> Item(int index) = 0;
    // The first item that meets the filter, such as
    // [Subject] = "text" (a double quote inside the text is doubled); empty
    // when none does. Throws EOutlookError for a filter Outlook cannot parse.
    virtual std::shared_ptr<IItem> Find(const std::string& filter) = 0;
    // The next item after the last one found that meets the same filter, in
    // the collection as it is now; empty when there is none.
    virtual std::shared_ptr<IItem> FindNext() = 0;
};

// A folder collection (a name space's top folders, a folder's subfolders).
class IFolders {
  public:
    virtual ~IFolders() = default;
    // The number of folders; Item takes 1 to GetCount().
    virtual int GetCount() = 0;
    virtual std::shared_ptr<IFolder> Item(int index) = 0;
};

class IFolder {
  public:
    virtual ~IFolder() = default;
    virtual std::string GetName() const = 0;
    virtual std::shared_ptr<IItems> GetItems() = 0;
    virtual std::shared_ptr<IFolders> GetFolders() = 0;
    // The kind of item the folder holds (a TItemType value).
    virtual int GetDefaultItemType() const = 0;
};

// The MAPI name space (Application.Session, Application.GetNameSpace("MAPI")).
class INameSpace {
  public:
    virtual ~INameSpace() = default;
    virtual std::shared_ptr<IFolder> GetDefaultFolder(TDefaultFolder folder) = 0;
    // Logs on to a profile; Outlook may ask the user when showDialog is set.
    virtual void Logon(const std::string& profile, const std::string& password, bool showDialog,
                       bool newSession) = 0;
    virtual std::shared_ptr<IFolders> GetFolders() = 0;
};

// What Outlook's Application object reports to a connected listener.
class IApplicationEvents {
  public:
    virtual ~IApplicationEvents() = default;
    virtual void Startup() = 0;
    virtual void NewMail() = 0;
};

class IApplication {
  public:
    virtual ~IApplication() = default;
    // The version text, such as "11.0.8169".
    virtual std::string GetVersion() const = 0;
    virtual std::shared_ptr<INameSpace> GetSession() = 0;
    // The name space of a type; Outlook knows "MAPI" only.
    virtual std::shared_ptr<INameSpace> GetNameSpace(const std::string& type) = 0;
    // Connects a listener to the application's events; the number given back
    // disconnects it. The listener is borrowed until then.
    virtual int Advise(IApplicationEvents* events) = 0;
    virtual void Unadvise(int cookie) = 0;
};

// Makes Outlook's application object; throws EOutlookError when there is no
// Outlook (always, unless a factory is installed). Main thread.
std::shared_ptr<IApplication> CreateOutlookApplication();
// Installs what CreateOutlookApplication uses; empty puts back "not available".
using TApplicationFactory = std::function<std::shared_ptr<IApplication>()>;
void SetOutlookApplicationFactory(TApplicationFactory factory);

}  // namespace OutlookModel
