#include "support/Dovecot.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/Processes.h"

namespace testsupport {

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

bool WriteText(const std::string& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::fchmod(fd, mode);
    ::close(fd);
    return ok;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool MakeFolder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    return ::chmod(path.c_str(), mode) == 0;
}

// True once 127.0.0.1:port can be bound again, polled until timeout: the
// processes of a server that was killed may hold it a moment longer.
bool WaitForTcpPortFree(int port, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whom the server's processes run as. Run by root, Dovecot changes to its
// internal, login and mail users, none of which may be root: nobody is all
// three. Run by anyone else it cannot change users at all, so the user who
// runs the tests is all three, and owns everything already.
struct ServerUser {
    std::string Name;
    std::string Group;  // empty: Dovecot's own default
    uid_t Uid = 0;
    gid_t Gid = 0;
    bool Root = false;  // we are root: the mail folders must be handed over
};

bool FindServerUser(ServerUser& user, std::string& error) {
    user.Root = ::geteuid() == 0;
    const passwd* pw = user.Root ? ::getpwnam("nobody") : ::getpwuid(::geteuid());
    if (!pw) {
        error = user.Root ? "no user nobody"
                          : "this user (uid " + std::to_string(::geteuid()) +
                                ") has no passwd entry, which Dovecot needs";
        return false;
    }
    user.Name = pw->pw_name;
    user.Uid = pw->pw_uid;
    user.Gid = user.Root ? pw->pw_gid : ::getegid();
    if (!user.Root) {
        const group* gr = ::getgrgid(user.Gid);
        if (!gr) {
            error = "this user's group (gid " + std::to_string(user.Gid) + ") has no name";
            return false;
        }
        user.Group = gr->gr_name;
    }
    return true;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& folder,
                                    const std::vector<std::string>& names, CertificateFlaw flaw) {
    TestCertificate c;
    c.CaFile = folder + "/ca.pem";
    c.CertFile = folder + "/server.pem";
    c.KeyFile = folder + "/server.key";
    const std::string caKey = folder + "/ca.key", csr = folder + "/server.csr",
                      ext = folder + "/server.ext", log = folder + "/openssl.log";
    std::string san = "subjectAltName=";
    for (size_t i = 0; i < names.size(); ++i) san += (i ? "," : "") + names[i];
    if (!WriteText(ext, san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", 0644)) {
        c.Error = "cannot write " + ext;
        return c;
    }
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"openssl", "req", "-x509"};
    ca.insert(ca.end(), ec.begin(), ec.end());
    ca.insert(ca.end(),
              {"-keyout", caKey, "-out", c.CaFile, "-days", "2", "-subj", "/CN=Quillon Test CA"});
    std::vector<std::string> req = {"openssl", "req"};
    req.insert(req.end(), ec.begin(), ec.end());
    req.insert(req.end(), {"-keyout", c.KeyFile, "-out", csr, "-subj", "/CN=localhost"});
    std::vector<std::string> sign = {
        "openssl",         "x509", "-req",     "-in",   csr, "-CA",      c.CaFile, "-CAkey", caKey,
        "-CAcreateserial", "-out", c.CertFile, "-days", "2", "-extfile", ext};
    std::vector<std::vector<std::string>> steps = {ca, req, sign};
    if (flaw == CertificateFlaw::SelfSigned) {
        // No CA: the server's certificate signs itself.
        std::vector<std::string> self = {"openssl", "req", "-x509"};
        self.insert(self.end(), ec.begin(), ec.end());
        self.insert(self.end(),
                    {"-keyout", c.KeyFile, "-out", c.CertFile, "-days", "2", "-subj",
                     "/CN=localhost", "-addext", san, "-addext", "basicConstraints=CA:FALSE"});
        steps = {self};
        c.CaFile = c.CertFile;
    } else if (flaw == CertificateFlaw::Expired) {
        // Only openssl's CA command signs for dates of the past.
        const std::string conf = folder + "/ca.cnf";
        std::ostringstream caConf;
        caConf << "[ca]\ndefault_ca = test\n[test]\n"
               << "database = " << folder << "/index.txt\n"
               << "new_certs_dir = " << folder << "\n"
               << "serial = " << folder << "/serial\n"
               << "default_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n";
        if (!WriteText(conf, caConf.str(), 0644) || !WriteText(folder + "/index.txt", "", 0644) ||
            !WriteText(folder + "/serial", "01\n", 0644)) {
            c.Error = "cannot write the CA's files in " + folder;
            return c;
        }
        const std::vector<std::string> pastDays = {"-startdate", "20200101000000Z", "-enddate",
                                                   "20200102000000Z"};
        std::vector<std::string> signPast = {
            "openssl",  "ca",  "-batch", "-notext", "-config", conf,       "-cert",    c.CaFile,
            "-keyfile", caKey, "-in",    csr,       "-out",    c.CertFile, "-extfile", ext};
        signPast.insert(signPast.end(), pastDays.begin(), pastDays.end());
        steps.back() = signPast;
    }
    for (const auto& step : steps) {
        if (RunProgram(step, log) != 0) {
            c.Error = "openssl failed: " + ReadText(log);
            return c;
        }
    }
    // The server reads its key after dropping root in some set-ups; keep it readable.
    ::chmod(c.KeyFile.c_str(), 0644);
    return c;
}

Dovecot::Dovecot(const std::string& folder, const Options& options)
    : testFolder_(folder), options_(options) {
    while (testFolder_.size() > 1 && testFolder_.back() == '/') testFolder_.pop_back();
    root_ = testFolder_ + "/dovecot";
    home_ = root_ + "/home";
    for (int attempt = 0; attempt < 3 && !Running(); ++attempt) {
        if (Start()) break;
        Stop();
    }
}

Dovecot::~Dovecot() { Stop(); }

bool Dovecot::Start() {
    ServerUser user;
    if (!FindServerUser(user, error_)) return false;
    if (!MakeFolder(root_, 0711) || !MakeFolder(root_ + "/base", 0755) ||
        !MakeFolder(root_ + "/state", 0700)) {
        error_ = "cannot make folders in " + root_;
        return false;
    }
    // Started by root, the mail process runs as nobody and must reach its
    // home: let it search (not list) the test's own folders on the way, and
    // nothing above them.
    for (std::string dir = root_; user.Root && dir.size() >= testFolder_.size();) {
        struct stat st;
        if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) {
            ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IXOTH);
        }
        auto slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir = dir.substr(0, slash);
    }
    for (const char* sub : {"", "/mail", "/mail/new", "/mail/cur", "/mail/tmp"}) {
        const std::string path = home_ + sub;
        if (!MakeFolder(path, 0700) ||
            (user.Root && ::chown(path.c_str(), user.Uid, user.Gid) != 0)) {
            error_ = "cannot make " + path;
            return false;
        }
    }
    if (options_.Tls && cert_.CertFile.empty()) {
        cert_ = options_.Certificate.CertFile.empty() ? MakeTestCertificate(root_)
                                                      : options_.Certificate;
        if (!cert_.Ok()) {
            error_ = cert_.Error;
            return false;
        }
    }
    port_ = FreeTcpPort();
    tlsPort_ = !options_.Tls ? 0 : options_.TlsPort ? options_.TlsPort : FreeTcpPort();
    if (options_.TlsPort && !WaitForTcpPortFree(tlsPort_, std::chrono::seconds(10))) {
        error_ = "port " + std::to_string(tlsPort_) + " is still taken";
        return false;
    }
    const std::string passwdFile = root_ + "/passwd";
    const std::string uid = std::to_string(user.Uid), gid = std::to_string(user.Gid);
    if (!WriteText(passwdFile,
                   options_.User + ":{PLAIN}" + options_.Password + ":" + uid + ":" + gid +
                       "::" + home_ + "::\n",
                   0644)) {
        error_ = "cannot write " + passwdFile;
        return false;
    }
    std::ostringstream conf;
    conf << "base_dir = " << root_ << "/base\n"
         << "state_dir = " << root_ << "/state\n"
         << "log_path = " << root_ << "/dovecot.log\n"
         << "info_log_path = " << root_ << "/dovecot.log\n"
         << "protocols = pop3\n"
         << "listen = 127.0.0.1\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain login\n"
         << "default_internal_user = " << user.Name << "\n"
         << "default_login_user = " << user.Name << "\n"
         << (user.Group.empty() ? "" : "default_internal_group = " + user.Group + "\n")
         << "first_valid_uid = " << uid << "\n"
         << "mail_location = maildir:~/mail\n"
         << "pop3_uidl_format = %08Xu%08Xv\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
         << passwdFile << "\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << passwdFile
         << "\n}\n"
         // Only root may chroot: a server of an ordinary user's runs unconfined.
         << (user.Root ? "" : "service anvil {\n  chroot =\n}\n") << "service pop3-login {\n"
         << (user.Root ? "" : "  chroot =\n")
         << "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << port_ << "\n  }\n"
         << "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " << tlsPort_
         << (options_.Tls ? "\n    ssl = yes" : "") << "\n  }\n}\n";
    if (options_.Tls) {
        conf << "ssl = yes\n"
             << "ssl_cert = <" << cert_.CertFile << "\n"
             << "ssl_key = <" << cert_.KeyFile << "\n";
    } else {
        conf << "ssl = no\n";
    }
    const std::string confFile = root_ + "/dovecot.conf";
    if (!WriteText(confFile, conf.str(), 0644)) {
        error_ = "cannot write " + confFile;
        return false;
    }
    // Its own process group, so that it and every process it starts go together.
    pid_ = StartBackground({kDovecot, "-F", "-c", confFile},
                           {.Output = root_ + "/dovecot.out", .Append = true, .OwnGroup = true});
    if (pid_ < 0) {
        error_ = "cannot start dovecot";
        return false;
    }
    bool ready = WaitForTcpPort(port_, std::chrono::seconds(10), pid_);
    if (ready && tlsPort_) ready = WaitForTcpPort(tlsPort_, std::chrono::seconds(10), pid_);
    if (!ready) {
        error_ = "dovecot did not start: " + ReadText(root_ + "/dovecot.out") + Log();
        return false;
    }
    error_.clear();
    return true;
}

void Dovecot::Stop() {
    if (pid_ <= 0) return;
    // Dovecot's own shutdown waits about a second for its children; the test's
    // server holds nothing worth a clean stop, so its whole group goes at once.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::string Dovecot::AddMessage(const std::string& text) {
    ServerUser user;
    std::string error;
    if (!FindServerUser(user, error)) return {};
    // Maildir names sort in delivery order, which Dovecot keeps as message order.
    const int n = ++counter_;
    std::string name =
        std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P1.quillon-test";
    const std::string tmp = home_ + "/mail/tmp/" + name;
    const std::string dest = home_ + "/mail/new/" + name;
    if (!WriteText(tmp, text, 0600)) return {};
    if (user.Root && ::chown(tmp.c_str(), user.Uid, user.Gid) != 0) return {};
    if (::rename(tmp.c_str(), dest.c_str()) != 0) return {};
    return name;
}

std::vector<std::string> Dovecot::MessageFiles() const {
    std::vector<std::string> files;
    for (const char* sub : {"/mail/new", "/mail/cur"}) {
        if (DIR* d = ::opendir((home_ + sub).c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (e->d_name[0] != '.') files.push_back(e->d_name);
            }
            ::closedir(d);
        }
    }
    return files;
}

std::string Dovecot::Log() const { return ReadText(root_ + "/dovecot.log"); }

}  // namespace testsupport
