// A private Dovecot POP3 server for tests, started with its own configuration
// in the test's folder: base, state and log folders there, a passwd-file user,
// a Maildir the test fills with messages, and on request TLS with a test CA and
// certificate made with openssl at start. Listens on 127.0.0.1 at free ports;
// ended by its pid when the object goes. Needs /usr/sbin/dovecot
// (dovecot-core, dovecot-pop3d) and /usr/bin/openssl.
//
// Run by root, its processes and its mail user run as nobody (Dovecot's login
// and mail processes refuse root), who is given the Maildir; run by anyone
// else, all of it runs as that user, who needs a passwd entry.
//
// Also here: the helper for test certificates, which other tests share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/Processes.h"

namespace testsupport {

// A test CA and a server certificate it signed, all PEM files in one folder.
struct TestCertificate {
    std::string CaFile;    // the CA's certificate: trust this one
    std::string CertFile;  // the server's certificate
    std::string KeyFile;   // the server's private key
    std::string Error;     // empty on success
    bool Ok() const { return Error.empty(); }
};
// What is wrong with a test certificate, on purpose.
enum class CertificateFlaw {
    None,
    SelfSigned,  // signed with its own key; CaFile names the certificate itself
    Expired,     // signed by the CA, valid only on a day long past
};
// Makes a fresh CA and a server certificate for the given names (subject
// alternative names such as "DNS:localhost", "IP:127.0.0.1") in folder.
TestCertificate MakeTestCertificate(const std::string& folder,
                                    const std::vector<std::string>& names = {"DNS:localhost",
                                                                             "IP:127.0.0.1"},
                                    CertificateFlaw flaw = CertificateFlaw::None);

class Dovecot {
  public:
    struct Options {
        std::string User = "alice";
        std::string Password = "secret";
        // TLS on: STLS offered on Port(), implicit TLS on TlsPort().
        bool Tls = false;
        // The implicit-TLS port; 0: a free one. A Dovecot started on the
        // port of one that has gone is the same server to its clients.
        int TlsPort = 0;
        // The certificate served; none given: a fresh one made at start.
        TestCertificate Certificate{};
    };

    // folder: the test's private folder; a subfolder "dovecot" is made in it.
    // Run by root, the folders from the mail home up to folder get o+x (search
    // only) so that the processes running as nobody can reach the home;
    // folders above it must already let them through.
    Dovecot(const std::string& folder, const Options& options);
    explicit Dovecot(const std::string& folder) : Dovecot(folder, Options{}) {}
    ~Dovecot();
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    // False when Dovecot could not be started; Error() says why.
    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }

    int Port() const { return port_; }
    // The implicit-TLS port; 0 without TLS.
    int TlsPort() const { return tlsPort_; }
    const std::string& User() const { return options_.User; }
    const std::string& Password() const { return options_.Password; }
    // The test CA's certificate (TLS only).
    const std::string& CaFile() const { return cert_.CaFile; }

    // Puts a message into the Maildir's "new" folder (mode and owner fit for
    // the mail process); returns its file name, empty on failure. Lines
    // should end with CR LF or LF.
    std::string AddMessage(const std::string& text);
    // The messages still in the mailbox (new and cur), by file name.
    std::vector<std::string> MessageFiles() const;
    // Dovecot's log so far.
    std::string Log() const;

  private:
    bool Start();
    void Stop();

    std::string testFolder_;
    std::string root_;
    std::string home_;
    Options options_;
    TestCertificate cert_;
    pid_t pid_ = -1;
    int port_ = 0;
    int tlsPort_ = 0;
    int counter_ = 0;
    std::string error_;
};

}  // namespace testsupport
