// An in-memory Outlook behind shared/OutlookModel, for tests of whatever
// drives Outlook's object model: an application with a version text and
// events, a name space with the default folders and a tree of folders below
// its top folders ("Personal Folders" holds Inbox and Deleted Items), folders
// holding mail, contacts and other items, and item collections with Find,
// FindNext, Count and Item. New kinds of folders and items join as FakeFolder
// members and FakeItem kinds.
//
// It behaves like Outlook where code could go wrong: Find parses its filter
// ([Subject] = "text", compared without regard to case) and fails on anything
// else; Move hands back a new item and the old one fails every call after it;
// FindNext continues in the collection as it is now.
//
// Any call can be made to fail with EOutlookError: name it in Failing
// ("GetVersion", "GetSession", "GetNameSpace", "Logon", "GetDefaultFolder",
// "GetFolders", "GetDefaultItemType", "GetItems", "GetCount", "Item", "Find",
// "FindNext", "Move", "SetUnRead", "Advise", "GetEmail1Address", ...); a
// folder's or an item's own Failing makes the call fail on that one only
// (a folder's "GetName", "GetFolders", "GetItems", "GetDefaultItemType" and
// the calls of its collections; an item's property reads).
//
// Threads: one thread, like Outlook's objects.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shared/OutlookModel/OutlookModel.h"

namespace testsupport {

class FakeOutlook;
class FakeFolder;

// One item of a folder: a mail item, a contact, or another kind with a
// subject (a report, a meeting request, a distribution list) that is neither.
class FakeItem : public OutlookModel::IItem,
                 public OutlookModel::IMailItem,
                 public OutlookModel::IContactItem,
                 public std::enable_shared_from_this<FakeItem> {
  public:
    enum class Kind { Mail, Other, Contact };
    FakeItem(FakeOutlook& outlook, Kind kind, std::string subject, bool unread);

    Kind ItemKind() const { return kind_; }
    // False once the item was moved away (the moved copy is another item).
    bool Valid() const { return valid_; }
    // A contact's three addresses.
    std::string Email[3];
    std::set<std::string> Failing;

    std::shared_ptr<OutlookModel::IMailItem> AsMailItem() override;
    std::shared_ptr<OutlookModel::IContactItem> AsContactItem() override;
    std::string GetEmail1Address() const override { return Address(0, "GetEmail1Address"); }
    std::string GetEmail2Address() const override { return Address(1, "GetEmail2Address"); }
    std::string GetEmail3Address() const override { return Address(2, "GetEmail3Address"); }
    std::string GetSubject() const override;
    bool GetUnRead() const override;
    void SetUnRead(bool unread) override;
    std::shared_ptr<OutlookModel::IMailItem> Move(OutlookModel::IFolder& destination) override;

  private:
    friend class FakeFolder;
    friend class FakeItems;
    void Check(const char* call) const;
    std::string Address(int index, const char* call) const;

    FakeOutlook& outlook_;
    Kind kind_;
    std::string subject_;
    bool unread_;
    bool valid_ = true;
    FakeFolder* folder_ = nullptr;
};

class FakeFolder : public OutlookModel::IFolder, public std::enable_shared_from_this<FakeFolder> {
  public:
    FakeFolder(FakeOutlook& outlook, std::string name, int itemType = OutlookModel::olMailItem)
        : outlook_(outlook), name_(std::move(name)), itemType_(itemType) {}

    std::shared_ptr<FakeItem> AddMail(const std::string& subject, bool unread = true);
    std::shared_ptr<FakeItem> AddOther(const std::string& subject);
    std::shared_ptr<FakeItem> AddContact(const std::string& email1, const std::string& email2 = {},
                                         const std::string& email3 = {});
    // A subfolder, after the ones there are.
    FakeFolder& AddFolder(const std::string& name, int itemType = OutlookModel::olMailItem);
    const std::vector<std::shared_ptr<FakeItem>>& Items() const { return items_; }
    // The subjects in order, for comparisons.
    std::vector<std::string> Subjects() const;
    std::set<std::string> Failing;

    std::string GetName() const override;
    std::shared_ptr<OutlookModel::IItems> GetItems() override;
    std::shared_ptr<OutlookModel::IFolders> GetFolders() override;
    int GetDefaultItemType() const override;

  private:
    friend class FakeItem;
    friend class FakeItems;
    friend class FakeFolders;
    friend class FakeOutlook;
    std::shared_ptr<FakeItem> Add(std::shared_ptr<FakeItem> item);
    void Remove(const FakeItem* item);
    void Check(const char* call) const;

    FakeOutlook& outlook_;
    std::string name_;
    int itemType_;
    std::vector<std::shared_ptr<FakeItem>> items_;
    std::vector<std::shared_ptr<FakeFolder>> folders_;
};

class FakeOutlook : public OutlookModel::IApplication {
  public:
    explicit FakeOutlook(std::string version = "11.0.8169");
    ~FakeOutlook() override;

    std::string Version;
    std::set<std::string> Failing;

    FakeFolder& Inbox() { return *inbox_; }
    FakeFolder& DeletedItems() { return *deleted_; }
    // The top folder that holds Inbox and Deleted Items.
    FakeFolder& PersonalFolders() { return *top_.front(); }
    // A further top folder of the name space (another store, a public folder).
    FakeFolder& AddTopFolder(const std::string& name, int itemType = OutlookModel::olMailItem);

    // The arguments of every Logon, in order.
    struct TLogon {
        std::string Profile, Password;
        bool ShowDialog, NewSession;
    };
    std::vector<TLogon> Logons;

    // Raises the events for every connected listener.
    void FireStartup();
    void FireNewMail();
    int ListenerCount() const { return static_cast<int>(listeners_.size()); }

    // Throws EOutlookError when the call is named in Failing.
    void Check(const char* call) const;

    std::string GetVersion() const override;
    std::shared_ptr<OutlookModel::INameSpace> GetSession() override;
    std::shared_ptr<OutlookModel::INameSpace> GetNameSpace(const std::string& type) override;
    int Advise(OutlookModel::IApplicationEvents* events) override;
    void Unadvise(int cookie) override;

  private:
    class NameSpace;

    std::vector<std::shared_ptr<FakeFolder>> top_;
    std::shared_ptr<FakeFolder> inbox_;
    std::shared_ptr<FakeFolder> deleted_;
    std::map<int, OutlookModel::IApplicationEvents*> listeners_;
    int nextCookie_ = 1;
};

}  // namespace testsupport
