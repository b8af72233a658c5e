#include "support/OutlookFake.h"

#include <algorithm>
#include <optional>
#include <regex>

namespace testsupport {

using OutlookModel::EOutlookError;

namespace {

bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The text of a [Subject] = "..." filter; Outlook refuses anything else here.
std::string ParseSubjectFilter(const std::string& filter) {
    static const std::regex form(R"re(^\s*\[Subject\]\s*=\s*"((?:[^"]|"")*)"\s*$)re",
                                 std::regex::icase);
    std::smatch m;
    if (!std::regex_match(filter, m, form)) {
        throw EOutlookError("Cannot parse condition. Error at \"" + filter + "\".");
    }
    std::string text = m[1].str();
    for (size_t at = text.find("\"\""); at != std::string::npos; at = text.find("\"\"", at + 1)) {
        text.erase(at, 1);
    }
    return text;
}

}  // namespace

// A folder's items as Outlook hands them out: a view on the live folder that
// remembers the last search.
class FakeItems : public OutlookModel::IItems {
  public:
    explicit FakeItems(std::shared_ptr<FakeFolder> folder) : folder_(std::move(folder)) {}

    int GetCount() override {
        folder_->Check("GetCount");
        return static_cast<int>(folder_->items_.size());
    }

    std::shared_ptr<OutlookModel::IItem> Item(int index) override {
        folder_->Check("Item");
        if (index < 1 || index > static_cast<int>(folder_->items_.size()))
            throw EOutlookError("Array index out of bounds.");
        return folder_->items_[static_cast<size_t>(index - 1)];
    }

    std::shared_ptr<OutlookModel::IItem> Find(const std::string& filter) override {
        folder_->outlook_.Check("Find");
        subject_ = ParseSubjectFilter(filter);
        return SearchFrom(0);
    }

    std::shared_ptr<OutlookModel::IItem> FindNext() override {
        folder_->outlook_.Check("FindNext");
        if (!subject_) throw EOutlookError("FindNext without Find");
        const auto& items = folder_->items_;
        size_t start = lastIndex_;
        if (auto last = last_.lock()) {
            auto it = std::find(items.begin(), items.end(), last);
            if (it != items.end()) start = static_cast<size_t>(it - items.begin()) + 1;
        }
        return SearchFrom(start);
    }

  private:
    std::shared_ptr<OutlookModel::IItem> SearchFrom(size_t start) {
        const auto& items = folder_->items_;
        for (size_t i = start; i < items.size(); ++i) {
            if (SameText(items[i]->subject_, *subject_)) {
                last_ = items[i];
                lastIndex_ = i;
                return items[i];
            }
        }
        last_.reset();
        lastIndex_ = items.size();
        return nullptr;
    }

    std::shared_ptr<FakeFolder> folder_;
    std::optional<std::string> subject_;
    std::weak_ptr<FakeItem> last_;
    size_t lastIndex_ = 0;
};

// A folder's subfolders, or the name space's top folders.
class FakeFolders : public OutlookModel::IFolders {
  public:
    FakeFolders(FakeOutlook& outlook, const std::vector<std::shared_ptr<FakeFolder>>& folders,
                std::shared_ptr<const FakeFolder> owner)
        : outlook_(outlook), folders_(folders), owner_(std::move(owner)) {}

    int GetCount() override {
        Check("GetCount");
        return static_cast<int>(folders_.size());
    }

    std::shared_ptr<OutlookModel::IFolder> Item(int index) override {
        Check("Item");
        if (index < 1 || index > static_cast<int>(folders_.size()))
            throw EOutlookError("Array index out of bounds.");
        return folders_[static_cast<size_t>(index - 1)];
    }

  private:
    void Check(const char* call) const {
        if (owner_)
            owner_->Check(call);
        else
            outlook_.Check(call);
    }

    FakeOutlook& outlook_;
    const std::vector<std::shared_ptr<FakeFolder>>& folders_;
    std::shared_ptr<const FakeFolder> owner_;  // none: the top folders
};

class FakeOutlook::NameSpace : public OutlookModel::INameSpace {
  public:
    explicit NameSpace(FakeOutlook& outlook) : outlook_(outlook) {}

    void Logon(const std::string& profile, const std::string& password, bool showDialog,
               bool newSession) override {
        outlook_.Check("Logon");
        outlook_.Logons.push_back({profile, password, showDialog, newSession});
    }

    std::shared_ptr<OutlookModel::IFolders> GetFolders() override {
        outlook_.Check("GetFolders");
        return std::make_shared<FakeFolders>(outlook_, outlook_.top_, nullptr);
    }

    std::shared_ptr<OutlookModel::IFolder> GetDefaultFolder(
        OutlookModel::TDefaultFolder folder) override {
        outlook_.Check("GetDefaultFolder");
        switch (folder) {
            case OutlookModel::olFolderInbox:
                return outlook_.inbox_;
            case OutlookModel::olFolderDeletedItems:
                return outlook_.deleted_;
        }
        throw EOutlookError("The folder does not exist.");
    }

  private:
    FakeOutlook& outlook_;
};

FakeItem::FakeItem(FakeOutlook& outlook, Kind kind, std::string subject, bool unread)
    : outlook_(outlook), kind_(kind), subject_(std::move(subject)), unread_(unread) {}

void FakeItem::Check(const char* call) const {
    outlook_.Check(call);
    if (!valid_) throw EOutlookError("The item has been moved or deleted.");
}

std::shared_ptr<OutlookModel::IMailItem> FakeItem::AsMailItem() {
    if (kind_ != Kind::Mail) return nullptr;
    return shared_from_this();
}

std::shared_ptr<OutlookModel::IContactItem> FakeItem::AsContactItem() {
    if (kind_ != Kind::Contact) return nullptr;
    return shared_from_this();
}

std::string FakeItem::Address(int index, const char* call) const {
    Check(call);
    if (Failing.count(call)) throw EOutlookError(std::string(call) + " failed on this item");
    return Email[index];
}

std::string FakeItem::GetSubject() const {
    Check("GetSubject");
    return subject_;
}

bool FakeItem::GetUnRead() const {
    Check("GetUnRead");
    return unread_;
}

void FakeItem::SetUnRead(bool unread) {
    Check("SetUnRead");
    unread_ = unread;
}

std::shared_ptr<OutlookModel::IMailItem> FakeItem::Move(OutlookModel::IFolder& destination) {
    Check("Move");
    auto* to = dynamic_cast<FakeFolder*>(&destination);
    if (!to) throw EOutlookError("The destination is no folder of this Outlook.");
    auto moved = to->Add(std::make_shared<FakeItem>(outlook_, kind_, subject_, unread_));
    auto keep = shared_from_this();
    if (folder_) folder_->Remove(this);
    valid_ = false;
    return moved;
}

std::shared_ptr<FakeItem> FakeFolder::Add(std::shared_ptr<FakeItem> item) {
    item->folder_ = this;
    items_.push_back(item);
    return item;
}

void FakeFolder::Remove(const FakeItem* item) {
    items_.erase(
        std::remove_if(items_.begin(), items_.end(),
                       [&](const std::shared_ptr<FakeItem>& i) { return i.get() == item; }),
        items_.end());
}

std::shared_ptr<FakeItem> FakeFolder::AddMail(const std::string& subject, bool unread) {
    return Add(std::make_shared<FakeItem>(outlook_, FakeItem::Kind::Mail, subject, unread));
}

std::shared_ptr<FakeItem> FakeFolder::AddOther(const std::string& subject) {
    return Add(std::make_shared<FakeItem>(outlook_, FakeItem::Kind::Other, subject, true));
}

std::shared_ptr<FakeItem> FakeFolder::AddContact(const std::string& email1,
                                                 const std::string& email2,
                                                 const std::string& email3) {
    auto item = Add(std::make_shared<FakeItem>(outlook_, FakeItem::Kind::Contact, email1, true));
    item->Email[0] = email1;
    item->Email[1] = email2;
    item->Email[2] = email3;
    return item;
}

FakeFolder& FakeFolder::AddFolder(const std::string& name, int itemType) {
    folders_.push_back(std::make_shared<FakeFolder>(outlook_, name, itemType));
    return *folders_.back();
}

void FakeFolder::Check(const char* call) const {
    outlook_.Check(call);
    if (Failing.count(call)) throw EOutlookError(std::string(call) + " failed on " + name_);
}

std::string FakeFolder::GetName() const {
    Check("GetName");
    return name_;
}

std::shared_ptr<OutlookModel::IFolders> FakeFolder::GetFolders() {
    Check("GetFolders");
    return std::make_shared<FakeFolders>(outlook_, folders_, shared_from_this());
}

int FakeFolder::GetDefaultItemType() const {
    Check("GetDefaultItemType");
    return itemType_;
}

std::vector<std::string> FakeFolder::Subjects() const {
    std::vector<std::string> subjects;
    for (const auto& i : items_) subjects.push_back(i->subject_);
    return subjects;
}

std::shared_ptr<OutlookModel::IItems> FakeFolder::GetItems() {
    Check("GetItems");
    return std::make_shared<FakeItems>(shared_from_this());
}

FakeOutlook::FakeOutlook(std::string version) : Version(std::move(version)) {
    top_.push_back(std::make_shared<FakeFolder>(*this, "Personal Folders"));
    top_.front()->folders_.push_back(std::make_shared<FakeFolder>(*this, "Deleted Items"));
    top_.front()->folders_.push_back(std::make_shared<FakeFolder>(*this, "Inbox"));
    deleted_ = top_.front()->folders_[0];
    inbox_ = top_.front()->folders_[1];
}

FakeFolder& FakeOutlook::AddTopFolder(const std::string& name, int itemType) {
    top_.push_back(std::make_shared<FakeFolder>(*this, name, itemType));
    return *top_.back();
}

FakeOutlook::~FakeOutlook() = default;

void FakeOutlook::Check(const char* call) const {
    if (Failing.count(call)) throw EOutlookError(std::string(call) + " failed in Outlook");
}

void FakeOutlook::FireStartup() {
    auto listeners = listeners_;
    for (auto& [cookie, events] : listeners) events->Startup();
}

void FakeOutlook::FireNewMail() {
    auto listeners = listeners_;
    for (auto& [cookie, events] : listeners) events->NewMail();
}

std::string FakeOutlook::GetVersion() const {
    Check("GetVersion");
    return Version;
}

std::shared_ptr<OutlookModel::INameSpace> FakeOutlook::GetSession() {
    Check("GetSession");
    return std::make_shared<NameSpace>(*this);
}

std::shared_ptr<OutlookModel::INameSpace> FakeOutlook::GetNameSpace(const std::string& type) {
    Check("GetNameSpace");
    if (type != "MAPI") throw EOutlookError("The name space type \"" + type + "\" is unknown.");
    return std::make_shared<NameSpace>(*this);
}

int FakeOutlook::Advise(OutlookModel::IApplicationEvents* events) {
    Check("Advise");
    const int cookie = nextCookie_++;
    listeners_[cookie] = events;
    return cookie;
}

void FakeOutlook::Unadvise(int cookie) {
    if (!listeners_.erase(cookie)) throw EOutlookError("No such connection.");
}

}  // namespace testsupport
