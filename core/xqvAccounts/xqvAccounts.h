// The accounts the program protects. Each account owns the local listener that
// proxies its mail client's POP3 session, an event sink (its "window") through
// which its sessions report counts and progress, and a record in the registry.
//
//   TAccount                 identity, protection switch, event sink, progress pop-up
//   TPOP3Account             own record under FLQNAS\POP3\<key GUID>
//     TEudoraAccount         the same record under FLQNAS\EUDORA, registered by the Eudora plug-in
//     TOutlookAccount        the same record under FLQNAS\OUTLOOK, registered by the Outlook add-in
//     TOutlookExpressAccount an Outlook Express account, protected by rewriting its own key
//
// Threads: everything here runs on the main thread (the main-thread
// dispatcher's). Session threads reach an account only through its event sink
// on the dispatcher; the listener holds the sink weakly, so a message that
// arrives after its account was freed is dropped.
//
// Ownership: the account list owns the accounts; an account owns its listener,
// its sink and its progress pop-up. Freeing an account stops its listener and
// saves it; a failing save is reported through the prompt, never thrown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/xqvListener/xqvListener.h"
#include "core/xqvOptions/xqvOptions.h"
#include "platform/messages/Dispatcher.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/RegistrySchema/RegistrySchema.h"
#include "shared/xqvOE/OEKeys.h"
#include "shared/xqvUtils/Ports.h"

namespace xqvAccounts {

using platform::messages::TMessage;
using xqvListener::TProgressRecord;

// The product's accounts key and the keys of its own three kinds, below
// HKEY_CURRENT_USER. FLQNAS also holds one empty value per known Outlook
// Express account, named by its UID.
inline constexpr const char* kAccountsKey = RegistrySchema::kAccountsKey;
inline constexpr const char* kPOP3AccountsKey = RegistrySchema::kPOP3AccountsKey;
inline constexpr const char* kEudoraAccountsKey = RegistrySchema::kEudoraAccountsKey;
inline constexpr const char* kOutlookAccountsKey = RegistrySchema::kOutlookAccountsKey;

// The host a mail client uses to reach its account's listener.
inline constexpr const char* kLoopbackHost = "127.0.0.1";

// Shown for an Outlook Express account without "SMTP Email Address"; only displayed.
inline constexpr const char* kNoEmailAddress = "unknown@unknown.invalid";

// True for the loopback address in its usual spellings.
using xqvOE::IsLoopbackHost;

// The account's download progress pop-up. The user interface provides it.
class IProgressForm {
  public:
    IProgressForm() = default;
    virtual ~IProgressForm() = default;
    IProgressForm(const IProgressForm&) = delete;
    IProgressForm& operator=(const IProgressForm&) = delete;

    // A record of a session that is still receiving.
    virtual void UpdateProgress(const TProgressRecord* record) = 0;
};
using TProgressFormFactory = std::function<std::unique_ptr<IProgressForm>()>;
// Installed by the user interface; without one, progress only drives the tray state.
void SetProgressFormFactory(TProgressFormFactory factory);

// What the accounts hand to their listeners. Null pointers and an empty
// folder mean the program's own: the main dispatcher, TOptions::Instance()
// and the options store's program folder.
struct TListenerEnvironment {
    platform::messages::IDispatcher* Dispatcher = nullptr;
    xqvOptions::TOptions* Options = nullptr;
    std::string ProgramFolder;  // with a trailing '/'
    std::chrono::milliseconds ConnectTimeout = xqvListener::kDefaultTimeout;
    std::chrono::milliseconds ReadTimeout = xqvListener::kDefaultTimeout;
    // Where a free port is looked for when an account's own port is taken.
    std::vector<xqvUtils::TPortRange> PortRanges{std::begin(xqvUtils::kListenerPortRanges),
                                                 std::end(xqvUtils::kListenerPortRanges)};
};
// The one environment of all accounts; set it before the accounts start.
TListenerEnvironment& ListenerEnvironment();

// The local ports of every stored record of the program's own kinds (POP3,
// Eudora, Outlook), loaded or not: a record freed in this run comes back at
// the next start with its port, so no other account may be given it.
std::set<uint16_t> StoredLocalPorts();
// A free port of the environment's ranges that neither a stored record nor
// alsoTaken holds; throws xqvUtils::EPortError "Unable to assign a port!".
uint16_t FindFreeAccountPort(std::set<uint16_t> alsoTaken = {});

class TAccount;

// The account's "hidden window": where its sessions' messages land on the main
// thread. It forwards to the account while the account lives and drops
// everything afterwards.
class TAccountWindow final : public xqvListener::INotifyWindow {
  public:
    explicit TAccountWindow(TAccount* account) : account_(account) {}
    void ProgramMessage(TMessage& message) override;
    void ReceiveProgress(const TProgressRecord& record) override;
    void Detach() { account_ = nullptr; }

  private:
    TAccount* account_;
};

class TAccount {
  public:
    TAccount();
    virtual ~TAccount();
    TAccount(const TAccount&) = delete;
    TAccount& operator=(const TAccount&) = delete;

    virtual std::string GetName() const { return name_; }
    virtual void SetName(const std::string& value) { name_ = value; }
    virtual std::string GetDisplayName() const { return displayName_; }
    virtual void SetDisplayName(const std::string& value) { displayName_ = value; }
    virtual std::string GetEmail() const { return email_; }
    virtual void SetEmail(const std::string& value) { email_ = value; }
    virtual bool GetEnabled() const { return Enabled; }
    // Only the switch; the listener follows at the next SetFiltering.
    virtual void SetEnabled(bool value) { Enabled = value; }
    // Extra name=value properties; only Outlook Express accounts have any.
    virtual int GetPropertyCount() const { return 0; }
    virtual std::string GetPropertyName(int) const { return {}; }
    virtual std::string GetPropertyValue(int) const { return {}; }
    virtual bool GetFiltering() const = 0;
    // Starts or stops the account's listener. Throws when the listener cannot
    // be started; the account then keeps its previous state and ports.
    virtual void SetFiltering(bool on) = 0;
    // A GUID text without braces.
    virtual std::string GetUID() const = 0;
    // The kind shown in the accounts page.
    virtual std::string GetTypeName() const = 0;
    // Writes the account to its registry record.
    virtual void Save() = 0;

    // The sink's procedure: 1327 goes to the options store's dispatch; other
    // messages get no handling.
    void WndProc(TMessage& message);
    // One progress record of a session (nullptr: a message without record).
    void HandleProgress(const TProgressRecord* record);

    // True only for an Outlook Express account seen for the first time.
    bool NewAccount = false;
    // The sink the listener reports to.
    const std::shared_ptr<TAccountWindow>& WindowHandle() const { return window_; }
    IProgressForm* ProgressForm() const { return progressForm_.get(); }

  protected:
    std::string name_;
    std::string displayName_;
    std::string email_;
    bool Enabled = false;

  private:
    std::shared_ptr<TAccountWindow> window_;
    std::unique_ptr<IProgressForm> progressForm_;
};

class TPOP3Account : public TAccount {
  public:
    // Loads the record at keyPath (below HKEY_CURRENT_USER), creating the key.
    // Throws platform::registry::ERegistryException for a value of the wrong type.
    explicit TPOP3Account(std::string keyPath);
    ~TPOP3Account() override;

    virtual std::string GetPOP3Server() const { return pop3Server_; }
    virtual void SetPOP3Server(const std::string& value) { pop3Server_ = value; }
    virtual int32_t GetPOP3Port() const { return pop3Port_; }
    virtual void SetPOP3Port(int32_t value) { pop3Port_ = value; }

    bool GetFiltering() const override { return Filtering; }
    void SetFiltering(bool on) override;
    std::string GetUID() const override { return uid_; }
    std::string GetTypeName() const override { return "POP3"; }
    // Writes all nine values in one transaction. Nothing is written when the
    // key cannot be made; a refused write throws ERegistryException.
    void Save() override;

    virtual void Load();
    bool HasListener() const { return Listener != nullptr; }
    const xqvListener::TListener* GetListener() const { return Listener.get(); }

    // The host and port the mail client must use; the automation object and
    // the account dialog set them directly.
    std::string LocalHost;
    int32_t LocalPort = 0;
    // The record's key below HKEY_CURRENT_USER; empty for Outlook Express accounts.
    std::string KeyPath;

  protected:
    struct TNoRecord {};
    // An account without a record of ours (Outlook Express).
    explicit TPOP3Account(TNoRecord);

    // Starts the listener on wantedPort when it is free, otherwise on a free
    // port of the environment's ranges, and returns the port. Throws when no
    // listener can be started; the account's fields are left alone.
    int32_t StartListener(const std::string& server, int32_t serverPort, int32_t wantedPort);

    enum class TListenerChange { None, Started, Stopped };
    // Starts or stops the listener on LocalPort, moving to a free port (and
    // telling the user) when LocalPort is taken.
    TListenerChange SwitchListener(bool on);
    std::unique_ptr<xqvListener::TListener> CreateListener(const std::string& server,
                                                           int32_t serverPort,
                                                           int32_t localPort) const;
    // The warning that the account's local port had to change. rewritten: the
    // program points the mail client's account at the new port itself, so the
    // user has nothing to update.
    void ShowPortMoved(int32_t oldPort, int32_t newPort, bool rewritten = false) const;
    // Stops the listener and saves, once, from the most derived destructor.
    void CloseAccount() noexcept;

    std::string pop3Server_;
    int32_t pop3Port_ = 110;
    std::unique_ptr<xqvListener::TListener> Listener;
    bool Filtering = false;
    std::string uid_;

  private:
    bool closed_ = false;
};

class TEudoraAccount : public TPOP3Account {
  public:
    using TPOP3Account::TPOP3Account;
    // As the POP3 account, then offers Eudora's restart when the listener
    // started or stopped.
    void SetFiltering(bool on) override;
    std::string GetTypeName() const override { return "Eudora"; }
};

class TOutlookAccount : public TPOP3Account {
  public:
    using TPOP3Account::TPOP3Account;
    void SetFiltering(bool on) override;
    std::string GetTypeName() const override { return "Microsoft Outlook"; }
};

// An Outlook Express account read from its own key. While protected
// (Swapped), the key's "POP3 Server" and "POP3 Port" point at the listener and
// the user's server and port wait in FLQNPSS and FLQNPPS; LocalHost and
// LocalPort mirror those two. Name, display name and e-mail are never written.
class TOutlookExpressAccount : public TPOP3Account {
  public:
    // Throws std::runtime_error "Cannot open registry key: <key>" when the key
    // is missing, and ERegistryException for a value of the wrong type.
    TOutlookExpressAccount(std::string accountKey, const std::string& identityName);
    ~TOutlookExpressAccount() override;

    int GetPropertyCount() const override { return static_cast<int>(Properties.size()); }
    std::string GetPropertyName(int index) const override;
    std::string GetPropertyValue(int index) const override;
    bool GetFiltering() const override { return Swapped; }
    // Swaps the key onto the listener (on) or back, saves at once, then starts
    // or stops the listener and offers Outlook Express's restart.
    void SetFiltering(bool on) override;
    std::string GetTypeName() const override { return "Outlook Express"; }
    // Writes the key's values in one transaction, the saved server first, and
    // marks the account as known. Failures end the save silently.
    void Save() override;
    void Load() override;

    const std::string& AccountKey() const { return accountKey_; }
    bool IsSwapped() const { return Swapped; }

    // One line: "Identity=" + the identity's name.
    std::vector<std::string> Properties;

  private:
    std::string accountKey_;
    bool Swapped = false;
};

}  // namespace xqvAccounts
