#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/files/StorageProblem.h"
#include "platform/shell/Xdg.h"
#include "platform/text/Ascii.h"
#include "platform/text/SystemError.h"

namespace platform::registry {

namespace {

// Keys are stored by their folded path (a-z lowered), which keeps children of
// a key together right after it and sorts them case-insensitively. The root
// key is the empty path and always exists.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  path TEXT PRIMARY KEY, parent TEXT NOT NULL, name TEXT NOT NULL,"
    "  mtime INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, path);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key TEXT NOT NULL, fname TEXT NOT NULL, name TEXT NOT NULL,"
    "  type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fname)) WITHOUT ROWID;";

constexpr const char* kKeyExists = "SELECT 1 FROM keys WHERE path=?1";
constexpr const char* kInsertKey =
    "INSERT OR IGNORE INTO keys(path, parent, name, mtime) VALUES(?1, ?2, ?3, ?4)";
constexpr const char* kTouchKey = "UPDATE keys SET mtime=?2 WHERE path=?1";
constexpr const char* kDeleteKeys =
    "DELETE FROM keys WHERE path=?1 OR (path>=?1||'\\' AND path<?1||']')";
constexpr const char* kDeleteKeyValues =
    "DELETE FROM vals WHERE key=?1 OR (key>=?1||'\\' AND key<?1||']')";
constexpr const char* kReadValue = "SELECT type, data FROM vals WHERE key=?1 AND fname=?2";
constexpr const char* kWriteValue =
    "INSERT INTO vals(key, fname, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT(key, fname) DO UPDATE SET type=excluded.type, data=excluded.data";
constexpr const char* kDeleteValue = "DELETE FROM vals WHERE key=?1 AND fname=?2";
constexpr const char* kSubKeys = "SELECT name FROM keys WHERE parent=?1 ORDER BY path";
constexpr const char* kValues = "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY fname";
constexpr const char* kKeyMtime = "SELECT mtime FROM keys WHERE path=?1";

std::string Fold(std::string_view s) { return text::AsciiLower(s); }

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string HiveFileName(RootKey root) { return std::string(RootName(root)) + ".db"; }

constexpr const char* kUnusable =
    "; it is left as it is: settings read as their defaults and changes are not saved";

// What this process knows of one hive file. States are never erased, so
// connections may keep a reference to theirs.
struct HiveState {
    std::string file;
    // Checked and created by the first connection (under gHivesMutex). From
    // then on the file is touched only through SQLite: closing any other
    // descriptor of it would drop the locks SQLite holds on it for the whole
    // process, and another process could then take the log files away.
    bool prepared = false;
    std::atomic<bool> broken{false};    // unusable: no connection is used again
    std::atomic<bool> readOnly{false};  // reads work, writes are refused
};

std::mutex gHivesMutex;
std::map<std::string, std::unique_ptr<HiveState>> gHives;

HiveState& StateOf(const std::string& file) {
    std::lock_guard<std::mutex> lock(gHivesMutex);
    auto& slot = gHives[file];
    if (!slot) {
        slot = std::make_unique<HiveState>();
        slot->file = file;
    }
    return *slot;
}

void MarkBroken(HiveState& state, const std::string& reason) {
    state.broken = true;
    files::ReportStorageProblem(state.file, reason + kUnusable);
}

void ReportReadOnly(HiveState& state) {
    state.readOnly = true;
    files::ReportStorageProblem(state.file,
                                "read-only: settings can be read, but changes are not saved");
}

// The checks made once, before the first connection: the file is ours to
// open (a regular file that is empty or an SQLite database; anything else
// could be replaced by opening it for writing), and a new one gets mode 0600
// whatever the umask (SQLite gives its side files the same mode). False when
// the hive cannot be used now; broken is set when it never will be.
bool PrepareFile(HiveState& state, const std::string& folder) {
    if (!shell::ForceFolders(folder, 0700)) {
        files::ReportStorageProblem(folder, "cannot be created: " + text::SystemErrorText(errno));
        return false;
    }
    const std::string& file = state.file;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno == EEXIST) continue;  // another process made it just now
            if (fd < 0) {
                files::ReportStorageProblem(file,
                                            "cannot be created: " + text::SystemErrorText(errno));
                return false;
            }
            ::close(fd);
            return true;
        }
        if (fd < 0) {
            MarkBroken(state, "cannot be read (" + text::SystemErrorText(errno) + ")");
            return false;
        }
        struct stat st {};
        char header[16] = {};
        ssize_t n = -1;
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) n = ::read(fd, header, sizeof header);
        const int err = errno;
        ::close(fd);
        if (!regular) {
            MarkBroken(state, "is not a regular file");
            return false;
        }
        if (n < 0) {
            MarkBroken(state, "cannot be read (" + text::SystemErrorText(err) + ")");
            return false;
        }
        if (n != 0 && (n != 16 || std::memcmp(header, "SQLite format 3", 16) != 0)) {
            MarkBroken(state, "is not a settings database");
            return false;
        }
        return true;
    }
    return false;
}

bool IsDamage(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

class Connection {
  public:
    Connection(sqlite3* db, HiveState& state) : db_(db), state_(state) {}
    ~Connection() {
        for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    HiveState& state() const { return state_; }

    // Every result code passes here: damage found at any time makes the hive
    // unusable from then on, and a write refused for want of rights makes it
    // read-only.
    int Note(int rc) {
        if (IsDamage(rc) && !state_.broken) MarkBroken(state_, "is damaged");
        if (rc == SQLITE_READONLY && sqlite3_extended_errcode(db_) == SQLITE_READONLY_DBMOVED) {
            files::ReportStorageProblem(state_.file,
                                        "was moved or removed while in use; changes are not saved");
        } else if (rc == SQLITE_READONLY || rc == SQLITE_PERM) {
            ReportReadOnly(state_);
        }
        return rc;
    }

    sqlite3_stmt* Prepare(const char* sql) {
        auto it = stmts_.find(sql);
        if (it != stmts_.end()) {
            sqlite3_reset(it->second);
            sqlite3_clear_bindings(it->second);
            return it->second;
        }
        sqlite3_stmt* stmt = nullptr;
        if (Note(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)) !=
            SQLITE_OK) {
            return nullptr;
        }
        stmts_.emplace(sql, stmt);
        return stmt;
    }

    int Step(sqlite3_stmt* st) { return Note(sqlite3_step(st)); }

    bool Exec(const char* sql) {
        return Note(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)) == SQLITE_OK;
    }

  private:
    sqlite3* db_;
    HiveState& state_;
    std::map<const char*, sqlite3_stmt*> stmts_;
};

// Each thread keeps its own connection per hive file. After a fork the child
// must not touch the parent's connections, so they are dropped unclosed.
struct ThreadConnections {
    pid_t pid = 0;
    std::map<std::string, std::unique_ptr<Connection>> byFile;
};

thread_local ThreadConnections tConnections;

// "file:" URI of a path, for the open flags that only a URI can carry.
std::string FileUri(const std::string& path, const char* query) {
    std::string uri = "file:";
    for (char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            uri += buf;
        } else {
            uri.push_back(c);
        }
    }
    return uri + "?" + query;
}

std::unique_ptr<Connection> Connect(HiveState& state, const std::string& target, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(target.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_close(db);
        if (IsDamage(rc)) MarkBroken(state, "is damaged");
        return nullptr;
    }
    auto conn = std::make_unique<Connection>(db, state);
    sqlite3_busy_timeout(db, 15000);
    sqlite3_extended_result_codes(db, 0);
    return conn;
}

int FirstRead(Connection& conn) {
    return sqlite3_exec(conn.db(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

// A hive the user may only read. Its log files are made beside it when the
// folder allows; when even that is refused, nobody can be writing it, and it
// is read as it stands.
std::unique_ptr<Connection> ConnectReadOnly(HiveState& state) {
    state.readOnly = true;
    auto conn = Connect(state, state.file, SQLITE_OPEN_READONLY);
    if (!conn) return nullptr;
    int rc = FirstRead(*conn);
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN) {
        conn = Connect(state, FileUri(state.file, "immutable=1"),
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (!conn) return nullptr;
        rc = FirstRead(*conn);
    }
    if (conn->Note(rc) != SQLITE_OK) return nullptr;
    return conn;
}

std::unique_ptr<Connection> ConnectHive(HiveState& state) {
    auto conn = Connect(state, state.file, SQLITE_OPEN_READWRITE);
    if (!conn) return nullptr;
    // SQLite opens a file it may not write read-only by itself.
    if (sqlite3_db_readonly(conn->db(), "main") == 1) {
        conn.reset();
        return ConnectReadOnly(state);
    }
    int rc = sqlite3_exec(conn->db(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN) {
        // The folder refuses the log files.
        conn.reset();
        return ConnectReadOnly(state);
    }
    if (conn->Note(rc) != SQLITE_OK) return nullptr;
    if (!conn->Exec("PRAGMA synchronous=FULL") || !conn->Exec(kSchema)) return nullptr;
    return conn;
}

// A damaged page that no query has met yet is found here, before anything is
// written into the file.
bool QuickCheck(Connection& conn) {
    sqlite3_stmt* st = nullptr;
    if (conn.Note(sqlite3_prepare_v2(conn.db(), "PRAGMA quick_check(1)", -1, &st, nullptr)) !=
        SQLITE_OK) {
        return false;
    }
    const int rc = conn.Step(st);
    const auto* text = rc == SQLITE_ROW ? sqlite3_column_text(st, 0) : nullptr;
    const bool ok = text && std::strcmp(reinterpret_cast<const char*>(text), "ok") == 0;
    sqlite3_finalize(st);
    if (!ok && rc == SQLITE_ROW) MarkBroken(conn.state(), "is damaged");
    return ok;
}

Connection* Hive(RootKey root) {
    ThreadConnections& tc = tConnections;
    pid_t pid = ::getpid();
    if (tc.pid != pid) {
        for (auto& [file, conn] : tc.byFile)
            (void)conn.release();  // the parent's: leave them alone
        tc.byFile.clear();
        tc.pid = pid;
    }
    std::string folder = RegistryFolder();
    std::string file = folder + "/" + HiveFileName(root);
    auto it = tc.byFile.find(file);
    if (it != tc.byFile.end()) return it->second->state().broken ? nullptr : it->second.get();

    HiveState& state = StateOf(file);
    if (state.broken) return nullptr;
    std::unique_ptr<Connection> conn;
    {
        // The first connection of the process checks the file and the
        // database; the others wait for it, then only connect.
        std::lock_guard<std::mutex> lock(gHivesMutex);
        if (state.broken) return nullptr;
        if (!state.prepared) {
            if (!PrepareFile(state, folder)) return nullptr;
            conn = ConnectHive(state);
            if (!conn || !QuickCheck(*conn)) return nullptr;
            state.prepared = true;
        }
    }
    if (!conn) conn = state.readOnly ? ConnectReadOnly(state) : ConnectHive(state);
    if (!conn) return nullptr;
    Connection* raw = conn.get();
    tc.byFile.emplace(file, std::move(conn));
    return raw;
}

// The hive for a change: none when it is unusable or read-only (reported once).
Connection* WritableHive(RootKey root) {
    Connection* c = Hive(root);
    if (c && c->state().readOnly) {
        ReportReadOnly(c->state());
        return nullptr;
    }
    return c;
}

void BindText(sqlite3_stmt* st, int i, std::string_view s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// A write transaction; rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection* c) : c_(c) { ok_ = c_ && c_->Exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (ok_ && !done_) c_->Exec("ROLLBACK");
    }
    bool ok() const { return ok_; }
    bool Commit() {
        if (!ok_) return false;
        done_ = true;
        if (c_->Exec("COMMIT")) return true;
        c_->Exec("ROLLBACK");
        return false;
    }

  private:
    Connection* c_;
    bool ok_ = false;
    bool done_ = false;
};

bool StepDone(Connection* c, sqlite3_stmt* st) {
    int rc = c->Step(st);
    sqlite3_reset(st);
    return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

bool KeyExistsIn(Connection* c, const std::string& folded) {
    if (folded.empty()) return true;
    sqlite3_stmt* st = c->Prepare(kKeyExists);
    if (!st) return false;
    BindText(st, 1, folded);
    bool found = c->Step(st) == SQLITE_ROW;
    sqlite3_reset(st);
    return found;
}

// Inserts the key and every missing parent.
bool CreateKeyIn(Connection* c, const std::string& path) {
    if (path.empty()) return true;
    sqlite3_stmt* st = c->Prepare(kInsertKey);
    if (!st) return false;
    int64_t now = NowMs();
    size_t pos = 0;
    while (true) {
        size_t next = path.find('\\', pos);
        std::string_view prefix(path.data(), next == std::string::npos ? path.size() : next);
        size_t nameStart = pos;
        std::string_view parent(path.data(), nameStart == 0 ? 0 : nameStart - 1);
        std::string_view name = prefix.substr(nameStart);
        sqlite3_reset(st);
        BindText(st, 1, Fold(prefix));
        BindText(st, 2, Fold(parent));
        BindText(st, 3, name);
        sqlite3_bind_int64(st, 4, now);
        if (!StepDone(c, st)) return false;
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return true;
}

void TouchKey(Connection* c, const std::string& folded) {
    if (folded.empty()) return;
    if (sqlite3_stmt* st = c->Prepare(kTouchKey)) {
        BindText(st, 1, folded);
        sqlite3_bind_int64(st, 2, NowMs());
        StepDone(c, st);
    }
}

// Names keep every byte, a NUL included.
std::string ColumnText(sqlite3_stmt* st, int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

Value ColumnValue(sqlite3_stmt* st, int typeCol, int dataCol) {
    Value v;
    v.type = static_cast<ValueType>(sqlite3_column_int64(st, typeCol));
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, dataCol));
    int n = sqlite3_column_bytes(st, dataCol);
    if (p && n > 0) v.data.assign(p, p + n);
    return v;
}

bool WriteValueIn(Connection* c, const std::string& folded, std::string_view name,
                  const Value& value) {
    sqlite3_stmt* st = c->Prepare(kWriteValue);
    if (!st) return false;
    BindText(st, 1, folded);
    BindText(st, 2, Fold(name));
    BindText(st, 3, name);
    sqlite3_bind_int64(st, 4, static_cast<int64_t>(value.type));
    sqlite3_bind_blob(st, 5, value.data.empty() ? "" : static_cast<const void*>(value.data.data()),
                      static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
    return StepDone(c, st);
}

}  // namespace

Value Value::String(std::string_view text, ValueType type) {
    Value v;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    return v;
}

Value Value::Dword(uint32_t x) {
    Value v;
    v.type = ValueType::Dword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return v;
}

Value Value::Qword(uint64_t x) {
    Value v;
    v.type = ValueType::Qword;
    for (int i = 0; i < 8; ++i) v.data.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return v;
}

Value Value::Binary(const void* bytes, size_t size) {
    Value v;
    v.type = ValueType::Binary;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (size) v.data.assign(p, p + size);
    return v;
}

std::string Value::AsText() const {
    std::string s(data.begin(), data.end());
    // Texts written by other tools may carry their terminator.
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

uint32_t Value::AsDword() const {
    if (data.size() != 4) return 0;
    uint32_t x = 0;
    for (int i = 3; i >= 0; --i) x = (x << 8) | data[i];
    return x;
}

uint64_t Value::AsQword() const {
    if (data.size() != 8) return 0;
    uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | data[i];
    return x;
}

std::string RegistryFolder() {
    const char* dir = std::getenv("QUILLON_REGISTRY_DIR");
    if (dir && *dir) return dir;
    return shell::XdgConfigHome() + "/Farlake/registry";
}

std::string_view RootName(RootKey root) {
    switch (root) {
        case RootKey::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RootKey::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RootKey::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
    }
    return "HKEY_CURRENT_USER";
}

std::optional<RootKey> ParseRootName(std::string_view name) {
    std::string n = Fold(name);
    if (n == "hkey_current_user" || n == "hkcu") return RootKey::CurrentUser;
    if (n == "hkey_local_machine" || n == "hklm") return RootKey::LocalMachine;
    if (n == "hkey_classes_root" || n == "hkcr") return RootKey::ClassesRoot;
    return std::nullopt;
}

std::string NormalizeKeyPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Only the backslash separates; "/" is an ordinary character of a name.
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

bool KeyExists(RootKey root, std::string_view key) {
    Connection* c = Hive(root);
    return c && KeyExistsIn(c, Fold(NormalizeKeyPath(key)));
}

bool HiveWritable(RootKey root) {
    Connection* c = Hive(root);
    return c && !c->state().readOnly;
}

bool CreateKey(RootKey root, std::string_view key) {
    Connection* c = WritableHive(root);
    if (!c) return false;
    std::string path = NormalizeKeyPath(key);
    Transaction tx(c);
    if (!tx.ok() || !CreateKeyIn(c, path)) return false;
    return tx.Commit();
}

bool DeleteKey(RootKey root, std::string_view key) {
    Connection* c = WritableHive(root);
    if (!c) return false;
    std::string folded = Fold(NormalizeKeyPath(key));
    if (folded.empty()) return false;  // the root itself stays
    Transaction tx(c);
    if (!tx.ok() || !KeyExistsIn(c, folded)) return false;
    for (const char* sql : {kDeleteKeyValues, kDeleteKeys}) {
        sqlite3_stmt* st = c->Prepare(sql);
        if (!st) return false;
        BindText(st, 1, folded);
        if (!StepDone(c, st)) return false;
    }
    return tx.Commit();
}

std::optional<Value> ReadValue(RootKey root, std::string_view key, std::string_view name) {
    Connection* c = Hive(root);
    if (!c) return std::nullopt;
    sqlite3_stmt* st = c->Prepare(kReadValue);
    if (!st) return std::nullopt;
    BindText(st, 1, Fold(NormalizeKeyPath(key)));
    BindText(st, 2, Fold(name));
    std::optional<Value> result;
    if (c->Step(st) == SQLITE_ROW) result = ColumnValue(st, 0, 1);
    sqlite3_reset(st);
    return result;
}

bool ValueExists(RootKey root, std::string_view key, std::string_view name) {
    return ReadValue(root, key, name).has_value();
}

bool WriteValue(RootKey root, std::string_view key, std::string_view name, const Value& value,
                bool create) {
    return WriteValues(root, key, {NamedValue{std::string(name), value}}, create);
}

bool WriteValues(RootKey root, std::string_view key, const std::vector<NamedValue>& values,
                 bool create) {
    Connection* c = WritableHive(root);
    if (!c) return false;
    std::string path = NormalizeKeyPath(key);
    std::string folded = Fold(path);
    Transaction tx(c);
    if (!tx.ok()) return false;
    if (!KeyExistsIn(c, folded)) {
        if (!create || !CreateKeyIn(c, path)) return false;
    }
    for (const NamedValue& nv : values) {
        if (!WriteValueIn(c, folded, nv.name, nv.value)) return false;
    }
    TouchKey(c, folded);
    return tx.Commit();
}

bool DeleteValue(RootKey root, std::string_view key, std::string_view name) {
    Connection* c = WritableHive(root);
    if (!c) return false;
    std::string folded = Fold(NormalizeKeyPath(key));
    Transaction tx(c);
    if (!tx.ok()) return false;
    sqlite3_stmt* st = c->Prepare(kDeleteValue);
    if (!st) return false;
    BindText(st, 1, folded);
    BindText(st, 2, Fold(name));
    if (!StepDone(c, st) || sqlite3_changes(c->db()) == 0) return false;
    TouchKey(c, folded);
    return tx.Commit();
}

std::optional<std::vector<std::string>> SubKeyNames(RootKey root, std::string_view key) {
    Connection* c = Hive(root);
    if (!c) return std::nullopt;
    std::string folded = Fold(NormalizeKeyPath(key));
    // One read transaction, so the existence check and the listing agree.
    if (!c->Exec("BEGIN")) return std::nullopt;
    std::optional<std::vector<std::string>> names;
    if (KeyExistsIn(c, folded)) {
        if (sqlite3_stmt* st = c->Prepare(kSubKeys)) {
            names.emplace();
            BindText(st, 1, folded);
            while (c->Step(st) == SQLITE_ROW) names->push_back(ColumnText(st, 0));
            sqlite3_reset(st);
        }
    }
    c->Exec("COMMIT");
    return names;
}

std::optional<std::vector<NamedValue>> ReadValues(RootKey root, std::string_view key) {
    Connection* c = Hive(root);
    if (!c) return std::nullopt;
    std::string folded = Fold(NormalizeKeyPath(key));
    if (!c->Exec("BEGIN")) return std::nullopt;
    std::optional<std::vector<NamedValue>> values;
    if (KeyExistsIn(c, folded)) {
        if (sqlite3_stmt* st = c->Prepare(kValues)) {
            values.emplace();
            BindText(st, 1, folded);
            while (c->Step(st) == SQLITE_ROW)
                values->push_back({ColumnText(st, 0), ColumnValue(st, 1, 2)});
            sqlite3_reset(st);
        }
    }
    c->Exec("COMMIT");
    return values;
}

std::optional<std::vector<std::string>> ValueNames(RootKey root, std::string_view key) {
    auto values = ReadValues(root, key);
    if (!values) return std::nullopt;
    std::vector<std::string> names;
    for (auto& nv : *values) names.push_back(std::move(nv.name));
    return names;
}

std::optional<KeyInfo> QueryKeyInfo(RootKey root, std::string_view key) {
    auto subkeys = SubKeyNames(root, key);
    auto values = ReadValues(root, key);
    if (!subkeys || !values) return std::nullopt;
    KeyInfo info;
    info.subKeys = static_cast<uint32_t>(subkeys->size());
    for (const auto& n : *subkeys) {
        info.maxSubKeyLen = std::max<uint32_t>(info.maxSubKeyLen, static_cast<uint32_t>(n.size()));
    }
    info.values = static_cast<uint32_t>(values->size());
    for (const auto& nv : *values) {
        info.maxValueNameLen =
            std::max<uint32_t>(info.maxValueNameLen, static_cast<uint32_t>(nv.name.size()));
        info.maxValueLen =
            std::max<uint32_t>(info.maxValueLen, static_cast<uint32_t>(nv.value.data.size()));
    }
    if (Connection* c = Hive(root)) {
        if (sqlite3_stmt* st = c->Prepare(kKeyMtime)) {
            BindText(st, 1, Fold(NormalizeKeyPath(key)));
            if (c->Step(st) == SQLITE_ROW) info.lastWriteUnixMs = sqlite3_column_int64(st, 0);
            sqlite3_reset(st);
        }
    }
    return info;
}

}  // namespace platform::registry
