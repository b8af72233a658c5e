#include "plugins/outlook/quillplgn/support/OutlookAccounts.h"

#include <cstdio>

#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "shared/oqvOutlookAccount/oqvOutlookAccount.h"
#include "shared/xqvUtils/Ports.h"
#include "support/Dovecot.h"

namespace addinhost {

namespace {

// An ASCII text as Outlook's raw bytes, spelled out independently of the
// add-in's own encoder.
std::string RawHex(const std::string& text) {
    std::string hex = "hex:";
    char byte[8];
    for (unsigned char c : text) {
        std::snprintf(byte, sizeof byte, "%02x,00,", c);
        hex += byte;
    }
    return hex + "00,00";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

constexpr const char* kPoplibScript = R"(import poplib, sys
try:
    c = poplib.POP3(sys.argv[1], int(sys.argv[2]), timeout=30)
    print('welcome=' + c.getwelcome().decode())
    c.user(sys.argv[3])
    print('pass=' + c.pass_(sys.argv[4]).decode())
    print('stat=%d' % c.stat()[0])
    c.quit()
except Exception as e:
    print('failed=%r' % e)
)";

}  // namespace

std::string AccountRegText(const TestAccount& a, uint8_t versionClass) {
    char port[16];
    std::snprintf(port, sizeof port, "dword:%08x", a.Port);
    std::string text = "[HKEY_CURRENT_USER" + a.Key() + "]\n";
    if (versionClass == oqvOutlookAccount::vcOutlook2000) {
        text += "\"Account Name\"=" + Quoted(a.Name) + "\n" +
                "\"SMTP Display Name\"=\"Alice\"\n"
                "\"SMTP Email\"=\"alice@example.org\"\n"
                "\"POP3 Server\"=" +
                Quoted(a.Server) + "\n" + "\"POP3 User Name\"=\"alice\"\n";
    } else {
        text += "\"Account Name\"=" + RawHex(a.Name) + "\n" +
                "\"Display Name\"=" + RawHex("Alice") + "\n" +
                "\"Email\"=" + RawHex("alice@example.org") + "\n" +
                "\"POP3 Server\"=" + RawHex(a.Server) + "\n" + "\"POP3 User\"=" + RawHex("alice") +
                "\n";
    }
    return text + "\"POP3 Port\"=" + port + "\n\n";
}

void ImportAccounts(testsupport::TestEnv& env, const std::vector<TestAccount>& accounts,
                    uint8_t versionClass) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& a : accounts) text += AccountRegText(a, versionClass);
    env.ImportReg(text);
}

std::string ServerOf(const TestAccount& a, uint8_t versionClass) {
    return oqvOutlookAccount::TOutlookAccount(a.Key(), versionClass).GetPOP3Server();
}
int PortOf(const TestAccount& a, uint8_t versionClass) {
    return oqvOutlookAccount::TOutlookAccount(a.Key(), versionClass).GetPOP3Port();
}
std::string MirrorServerOf(const TestAccount& a, uint8_t versionClass) {
    return oqvOutlookAccount::TOutlookAccount(a.Key(), versionClass).GetMirrorPOP3Server();
}
int MirrorPortOf(const TestAccount& a, uint8_t versionClass) {
    return oqvOutlookAccount::TOutlookAccount(a.Key(), versionClass).GetMirrorPOP3Port();
}

std::string OutlookKeys() {
    return platform::registry::ExportRegText(platform::registry::HKEY_CURRENT_USER,
                                             "Software\\Microsoft");
}

std::vector<std::string> Messages(const std::string& captured) {
    const std::string prefix = "Farlake Quillon: ";
    std::vector<std::string> messages;
    size_t at = 0;
    while (at < captured.size()) {
        size_t end = captured.find('\n', at);
        while (end != std::string::npos && end > at && captured[end - 1] == '\r') {
            end = captured.find('\n', end + 1);  // a wrapped message goes on
        }
        if (end == std::string::npos) end = captured.size();
        std::string line = captured.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string text;
        for (size_t i = prefix.size(); i < line.size(); ++i) {
            if (line.compare(i, 2, "\r\n") == 0) {
                ++i;
                continue;
            }
            text += line[i];
        }
        messages.push_back(text);
    }
    return messages;
}

std::string FetchWithPoplib(testsupport::TestEnv& env, const std::string& host, int port,
                            const std::string& user, const std::string& password) {
    const std::string script = env.Path("pop.py"), out = env.Path("pop.out");
    testsupport::WriteFile(script, kPoplibScript);
    testsupport::RunProgram(
        {"/usr/bin/python3", script, host, std::to_string(port), user, password}, out);
    return testsupport::ReadFile(out);
}

bool IsListenerPort(int port) {
    for (const auto& r : xqvUtils::kListenerPortRanges) {
        if (port >= r.first && port <= r.last) return true;
    }
    return false;
}

}  // namespace addinhost
