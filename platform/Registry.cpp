/*
 * Keeps a tree of keys and typed values in one SQLite file: table keys holds each key with its
 * parent and its whole backslash path, and table vals holds the values of each key. A TRegistry
 * owns one connection, a current key (id, name list and path text) set by OpenKey, and a cache of
 * prepared statements that the nested Stmt helper lends out. Paths without a leading backslash are
 * taken relative to the current key. Creating keys and initialising the schema run in transactions
 * that nest by counting depth, and a RegistryTransaction rolls its level back when it leaves scope
 * without Commit.
 */
#include "platform/Registry.h"

#include <sqlite3.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tq {

namespace {

// Row id of the top key, inserted by InitSchema; no key has id 0, so Resolve uses 0 to mean not
// found.
constexpr int64_t kTopKey = 1;
// Serves both as SQLite's busy wait per statement and as the limit for switching the journal to
// WAL.
constexpr int kBusyTimeoutMs = 10000;

// SQLite's words for the last error, with the system's when a system call failed (a
// full disk reads "disk I/O error" alone).
std::string ErrorText(sqlite3* db) {
    std::string text = sqlite3_errmsg(db);
    // sqlite3_system_errno is nonzero only when a system call failed, and only then is its text
    // added.
    if (const int err = sqlite3_system_errno(db)) text += std::string(" (") + std::strerror(err) + ")";
    return text;
}

// Creates the folders of a path that are missing, each 0700.
void MakeFolders(const std::string& dir) {
    if (dir.empty()) return;
    struct stat st {};
    // An existing path ends the recursion whatever it is; a file in place of a folder makes the
    // later mkdir or open fail.
    if (stat(dir.c_str(), &st) == 0) return;
    const size_t slash = dir.find_last_of('/');
    // Parents are made first, starting from the topmost missing one; slash > 0 keeps the root
    // itself out, so "/a" creates only "/a".
    if (slash != std::string::npos && slash > 0) MakeFolders(dir.substr(0, slash));
    // EEXIST is accepted for a folder another process created in the meantime.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw RegistryError("cannot create folder " + dir + ": " + std::strerror(errno));
}

std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> names;
    size_t pos = 0;
    // Empty names are skipped, so doubled, leading or trailing backslashes change nothing; the <=
    // lets the last name be taken when no backslash follows it.
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string::npos) end = path.size();
        if (end > pos) names.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

// "\A\B" for {"A", "B"}; "" for the top of the hive.
std::string KeyPathText(const std::vector<std::string>& names) {
    std::string path;
    for (const std::string& n : names) path += "\\" + n;
    return path;
}

} // namespace

std::string DefaultRegistryPath() {
    // A non-empty environment override is used exactly as given.
    if (const char* env = std::getenv("TARVOLIN_REGISTRY"); env && *env) return env;
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored; without HOME the folder is relative to the working
    // directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/tarvolin/registry.db";
}

// A prepared statement for one use. Statements are prepared once per connection and
// kept, keyed by their SQL text (always a literal); a statement still in use further
// up the stack gets a private copy.
class TRegistry::Stmt {
public:
    Stmt(TRegistry& reg, const char* sql) : reg_(reg) {
        // operator[] creates an empty entry the first time this SQL is seen.
        CachedStmt& cached = reg.stmts_[sql];
        // The cached statement is lent to one Stmt at a time; a nested use of the same SQL
        // prepares a one-off statement that the destructor finalizes.
        if (!cached.inUse) {
            // Prepared only on first use and kept until FinalizeStatements; the persistent flag
            // tells SQLite it will be reused.
            if (!cached.st && sqlite3_prepare_v3(reg.db_, sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                 &cached.st, nullptr) != SQLITE_OK)
                Fail("prepare");
            cached.inUse = true;
            cached_ = &cached;
            st_ = cached.st;
        } else if (sqlite3_prepare_v2(reg.db_, sql, -1, &st_, nullptr) != SQLITE_OK) {
            Fail("prepare");
        }
    }
    ~Stmt() {
        if (!cached_) {
            sqlite3_finalize(st_);
            return;
        }
        // A cached statement is reset and its bindings cleared instead of finalized, so its next
        // user starts fresh and no bound copies linger.
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
        cached_->inUse = false;
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Stmt& BindText(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a string_view of a temporary is enough.
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& BindBlob(int i, std::string_view v) {
        sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while a row is available.
    bool Step() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Fail("step");
    }
    // Runs a statement that returns no rows; returns the extended error code on a
    // constraint failure instead of throwing.
    int Run() {
        const int rc = sqlite3_step(st_);
        // A row from a statement meant to return none still counts as success; the destructor
        // resets the statement.
        if (rc == SQLITE_DONE || rc == SQLITE_ROW) return SQLITE_OK;
        const int ext = sqlite3_extended_errcode(reg_.db_);
        // The low byte of an extended code is its primary code, so every constraint kind, foreign
        // key included, is handed back.
        if ((ext & 0xff) == SQLITE_CONSTRAINT) {
            sqlite3_reset(st_);
            return ext;
        }
        Fail("step");
    }
    int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
    int Type(int col) { return sqlite3_column_type(st_, col); }
    std::string Bytes(int col) {
        const void* p = sqlite3_column_blob(st_, col);
        const int n = sqlite3_column_bytes(st_, col);
        // NULL data, or a zero-length blob, gives an empty string.
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    [[noreturn]] void Fail(const char* what) {
        // The message names the database file and carries this connection's last SQLite error.
        throw RegistryError(std::string("registry ") + what + " failed (" + reg_.dbPath_ +
                            "): " + ErrorText(reg_.db_));
    }
    TRegistry& reg_;
    sqlite3_stmt* st_ = nullptr;
    CachedStmt* cached_ = nullptr;
};

TRegistry::TRegistry(const std::string& dbPath) : dbPath_(dbPath) {
    if (dbPath_.empty()) throw RegistryError("registry path is empty");
    const size_t slash = dbPath_.find_last_of('/');
    // The folders above the database are created 0700 first; a bare file name needs none.
    if (slash != std::string::npos && slash > 0) MakeFolders(dbPath_.substr(0, slash));
    struct stat st {};
    // Whether the file existed is noted before sqlite3_open_v2 creates it, because only a newly
    // created file gets its mode set below.
    const bool fresh = stat(dbPath_.c_str(), &st) != 0;
    if (sqlite3_open_v2(dbPath_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // A failed open may still leave a handle, which has to be closed; a null handle means
        // allocation failed.
        const std::string msg = db_ ? ErrorText(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw RegistryError("cannot open registry " + dbPath_ + ": " + msg);
    }
    try {
        // Only the user may read it (it holds proxy passwords). Never open and close
        // another descriptor of the file here: closing it would drop the locks that
        // other connections of this process hold on it.
        if (fresh && chmod(dbPath_.c_str(), 0600) != 0)
            throw RegistryError("cannot protect registry " + dbPath_ + ": " + std::strerror(errno));
        // Locks held by other connections are waited on for up to 10 s per statement instead of
        // failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        Exec("PRAGMA foreign_keys=ON");
        // Switching to WAL needs a moment alone with the file; another opener may hold it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) break;
            // Only busy or locked results are retried, every 5 ms, until kBusyTimeoutMs has
            // passed; any other error throws.
            if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
                throw RegistryError("registry " + dbPath_ + ": " + ErrorText(db_));
            if (std::chrono::steady_clock::now() > end)
                throw RegistryError("registry " + dbPath_ + " stays locked");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Exec("PRAGMA synchronous=NORMAL");
        InitSchema();
    } catch (...) {
        // Cached statements are finalized before closing, since sqlite3_close refuses a connection
        // that still has statements.
        FinalizeStatements();
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

TRegistry::~TRegistry() {
    // An object destroyed inside a transaction rolls the whole of it back, at any depth.
    if (txDepth_ > 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    FinalizeStatements();
    sqlite3_close(db_);
}

void TRegistry::FinalizeStatements() {
    // sqlite3_finalize accepts a null statement, so entries that were never prepared need no
    // check.
    for (auto& [sql, cached] : stmts_) sqlite3_finalize(cached.st);
    stmts_.clear();
}

void TRegistry::Exec(const char* sql) {
    // The failing SQL is added to the message.
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw RegistryError("registry " + dbPath_ + ": " + ErrorText(db_) + " (" + sql + ")");
}

void TRegistry::InitSchema() {
    {
        Stmt q(*this, "PRAGMA user_version");
        // A user_version of 1 or more means the schema exists; a new file reads 0.
        if (q.Step() && q.Int(0) >= 1) return;
    }
    // The version is read again under the write lock: when two processes start together, the
    // second waits on BEGIN IMMEDIATE, finds 1 and returns, and tx's destructor rolls back its
    // empty transaction.
    RegistryTransaction tx(*this);
    {
        Stmt q(*this, "PRAGMA user_version");
        if (q.Step() && q.Int(0) >= 1) return;
    }
    // NOCASE folds ASCII letters only, which is the comparison the key tree wants.
    // A key is found by its whole path in one look-up; parent links give the subkey
    // lists and let a delete take the subtree with it.
    Exec("CREATE TABLE IF NOT EXISTS keys("
         " id INTEGER PRIMARY KEY,"
         " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
         " name TEXT NOT NULL,"
         " path TEXT NOT NULL UNIQUE COLLATE NOCASE)");
    Exec("CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent)");
    Exec("CREATE TABLE IF NOT EXISTS vals("
         " id INTEGER PRIMARY KEY,"
         " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
         " name TEXT NOT NULL COLLATE NOCASE,"
         " type INTEGER NOT NULL,"
         " data,"
         " UNIQUE(key, name))");
    // The top row gets id 1 and the empty path, matching kTopKey and KeyPathText of no names.
    Exec("INSERT OR IGNORE INTO keys(id, parent, name, path) VALUES(1, NULL, '', '')");
    // The version is set last inside the transaction, so a crash before the commit leaves 0 and
    // the next open builds the schema again.
    Exec("PRAGMA user_version=1");
    tx.Commit();
}

void TRegistry::Begin() {
    if (txDepth_ == 0) {
        // IMMEDIATE takes the write lock at the start, so a transaction that reads and then writes
        // cannot fail halfway on a lock another writer took.
        Exec("BEGIN IMMEDIATE");
        // Only the outermost level clears the failure mark.
        txFailed_ = false;
    }
    ++txDepth_;
}

void TRegistry::Commit() {
    if (txDepth_ == 1) {
        // An inner level that gave up spoils the whole transaction.
        if (txFailed_) throw RegistryError("registry transaction abandoned by an inner step");
        Exec("COMMIT");
    }
    // When COMMIT or the abandoned check throws, the depth stays at 1, so the RegistryTransaction
    // destructor's Rollback still ends the transaction.
    --txDepth_;
}

void TRegistry::Rollback() {
    // Only the outermost level really rolls back; an inner level marks the whole transaction as
    // failed, which makes the outer Commit throw.
    if (txDepth_ == 1) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    else txFailed_ = true;
    --txDepth_;
}

std::vector<std::string> TRegistry::Components(const std::string& path) const {
    std::vector<std::string> names;
    // A path without a leading backslash, the empty one included, continues from the current key's
    // names; with no key open those are empty, so it starts at the top.
    if (path.empty() || path[0] != '\\') names = curNames_;
    for (std::string& n : SplitKeyPath(path)) names.push_back(std::move(n));
    return names;
}

int64_t TRegistry::Resolve(const std::vector<std::string>& names, bool create) {
    {
        // The path column compares without regard to ASCII case, so "\a" finds "\A".
        Stmt q(*this, "SELECT id FROM keys WHERE path=?");
        q.BindText(1, KeyPathText(names));
        if (q.Step()) return q.Int(0);
    }
    // 0 tells the caller the key does not exist.
    if (!create) return 0;
    // Create what is missing under the write lock; another writer may have made some.
    RegistryTransaction tx(*this);
    int64_t id = kTopKey;
    std::string path;
    for (const std::string& name : names) {
        path += "\\" + name;
        Stmt ins(*this, "INSERT OR IGNORE INTO keys(parent, name, path) VALUES(?, ?, ?)");
        // OR IGNORE skips a level whose path already exists in any letter case, which the UNIQUE
        // path column reports.
        ins.Bind(1, id).BindText(2, name).BindText(3, path).Run();
        Stmt q(*this, "SELECT id FROM keys WHERE path=?");
        q.BindText(1, path);
        if (!q.Step()) throw RegistryError("registry key vanished while being created");
        id = q.Int(0);
    }
    tx.Commit();
    return id;
}

bool TRegistry::OpenKey(const std::string& path, bool canCreate) {
    std::vector<std::string> names = Components(path);
    const int64_t id = Resolve(names, canCreate);
    // A failed open leaves the previous current key in place.
    if (id == 0) return false;
    curKey_ = id;
    curNames_ = std::move(names);
    // The top key shows as a single backslash, although its stored path is empty.
    curPath_ = curNames_.empty() ? "\\" : KeyPathText(curNames_);
    return true;
}

void TRegistry::CloseKey() {
    curKey_ = 0;
    curNames_.clear();
    curPath_.clear();
}

bool TRegistry::KeyExists(const std::string& path) {
    return Resolve(Components(path), false) != 0;
}

bool TRegistry::DeleteKey(const std::string& path) {
    const int64_t id = Resolve(Components(path), false);
    if (id == 0) return false;
    // Deleting any other key cascades through the foreign keys to its subkeys and all their
    // values.
    if (id == kTopKey) throw RegistryError("the top of the registry cannot be deleted");
    Stmt del(*this, "DELETE FROM keys WHERE id=?");
    // The deleted key may be the one currently open; a later write then meets a foreign-key
    // failure, and WriteValue creates its path again.
    del.Bind(1, id).Run();
    return true;
}

std::vector<std::string> TRegistry::GetKeyNames() {
    std::vector<std::string> names;
    if (curKey_ == 0) return names;
    // Subkeys are listed in creation order (row id), not by name.
    Stmt q(*this, "SELECT name FROM keys WHERE parent=? ORDER BY id");
    q.Bind(1, curKey_);
    while (q.Step()) names.push_back(q.Bytes(0));
    return names;
}

bool TRegistry::ValueExists(const std::string& name) {
    return GetDataType(name).has_value();
}

std::optional<RegDataType> TRegistry::GetDataType(const std::string& name) {
    if (curKey_ == 0) return std::nullopt;
    Stmt q(*this, "SELECT type FROM vals WHERE key=? AND name=?");
    q.Bind(1, curKey_).BindText(2, name);
    if (!q.Step()) return std::nullopt;
    return static_cast<RegDataType>(q.Int(0));
}

std::vector<std::string> TRegistry::GetValueNames() {
    std::vector<std::string> names;
    if (curKey_ == 0) return names;
    Stmt q(*this, "SELECT name FROM vals WHERE key=? ORDER BY id");
    q.Bind(1, curKey_);
    while (q.Step()) names.push_back(q.Bytes(0));
    return names;
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (curKey_ == 0) return false;
    Stmt del(*this, "DELETE FROM vals WHERE key=? AND name=?");
    del.Bind(1, curKey_).BindText(2, name).Run();
    // sqlite3_changes counts the rows changed by this connection's last statement, so a missing
    // value gives false.
    return sqlite3_changes(db_) > 0;
}

void TRegistry::WriteValue(const std::string& name, RegDataType type, std::string_view bytes,
                           int64_t intValue) {
    if (curKey_ == 0) throw RegistryError("registry write without an open key: " + name);
    // At most two tries; the second comes only after a foreign-key failure has resolved the
    // current key again.
    for (int attempt = 0;; ++attempt) {
        Stmt up(*this,
                "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?) "
                "ON CONFLICT(key, name) DO UPDATE SET type=excluded.type, data=excluded.data");
        up.Bind(1, curKey_).BindText(2, name).Bind(3, static_cast<int>(type));
        // DWORDs are stored as integers, strings as text and everything else as blobs; ReadInteger
        // relies on the integer storage class.
        if (type == RegDataType::DWord) up.Bind(4, intValue);
        else if (type == RegDataType::String) up.BindText(4, bytes);
        else up.BindBlob(4, bytes);
        const int rc = up.Run();
        if (rc == SQLITE_OK) return;
        // The open key was deleted under us (by another handle): write where its
        // path now leads, as a fresh open would.
        if (rc != SQLITE_CONSTRAINT_FOREIGNKEY || attempt > 0)
            throw RegistryError("registry write of " + name + " refused: " + ErrorText(db_));
        // Resolve with create makes the missing levels again and points curKey_ at the last one; a
        // second failure of any kind throws.
        curKey_ = Resolve(curNames_, true);
    }
}

std::optional<int32_t> TRegistry::ReadInteger(const std::string& name) {
    if (curKey_ == 0) return std::nullopt;
    Stmt q(*this, "SELECT type, data FROM vals WHERE key=? AND name=?");
    q.Bind(1, curKey_).BindText(2, name);
    // A value of another type, or data that is not stored as an integer, reads as absent rather
    // than being converted.
    if (!q.Step() || q.Int(0) != static_cast<int>(RegDataType::DWord) || q.Type(1) != SQLITE_INTEGER)
        return std::nullopt;
    const int64_t v = q.Int(1);
    // A stored integer outside the int32 range reads as absent.
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    WriteValue(name, RegDataType::DWord, {}, value);
}

std::optional<std::string> TRegistry::ReadString(const std::string& name) {
    if (curKey_ == 0) return std::nullopt;
    Stmt q(*this, "SELECT type, data FROM vals WHERE key=? AND name=?");
    q.Bind(1, curKey_).BindText(2, name);
    // Whatever storage class the data has, it is returned as its bytes; NULL data gives an empty
    // string.
    if (!q.Step() || q.Int(0) != static_cast<int>(RegDataType::String)) return std::nullopt;
    return q.Bytes(1);
}

void TRegistry::WriteString(const std::string& name, std::string_view value) {
    WriteValue(name, RegDataType::String, value, 0);
}

std::optional<std::string> TRegistry::ReadBinary(const std::string& name) {
    if (curKey_ == 0) return std::nullopt;
    Stmt q(*this, "SELECT type, data FROM vals WHERE key=? AND name=?");
    q.Bind(1, curKey_).BindText(2, name);
    if (!q.Step() || q.Int(0) != static_cast<int>(RegDataType::Binary)) return std::nullopt;
    std::string bytes = q.Bytes(1);
    // Binary values of any size other than 8 read as absent, matching what WriteBinary accepts.
    if (bytes.size() != 8) return std::nullopt;
    return bytes;
}

void TRegistry::WriteBinary(const std::string& name, std::string_view bytes) {
    // Only 8-byte binaries are stored, the size of the double that WriteFloat writes.
    if (bytes.size() != 8) throw std::invalid_argument("registry binary values are 8 bytes");
    WriteValue(name, RegDataType::Binary, bytes, 0);
}

std::optional<double> TRegistry::ReadFloat(const std::string& name) {
    const std::optional<std::string> bytes = ReadBinary(name);
    if (!bytes) return std::nullopt;
    uint64_t bits = 0;
    // Byte 0 is the lowest, the reverse of WriteFloat's loop; 1.0 is stored as 00 00 00 00 00 00
    // F0 3F.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>((*bytes)[i]);
    return std::bit_cast<double>(bits);
}

void TRegistry::WriteFloat(const std::string& name, double value) {
    uint64_t bits = std::bit_cast<uint64_t>(value);
    char bytes[8];
    for (char& b : bytes) {
        // Takes the lowest byte of the bits each time, so the bytes are written little-endian.
        b = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    WriteBinary(name, std::string_view(bytes, 8));
}

RegistryTransaction::RegistryTransaction(TRegistry& reg) : reg_(reg) {
    // Opens a level at construction; each RegistryTransaction ends either with Commit or in its
    // destructor.
    reg_.Begin();
}

RegistryTransaction::~RegistryTransaction() {
    // Leaving scope without Commit, through an early return or an exception, rolls this level
    // back.
    if (!done_) reg_.Rollback();
}

void RegistryTransaction::Commit() {
    if (done_) return;
    reg_.Commit();  // on failure the destructor rolls back
    // done_ is set only after a successful Commit, so a Commit that throws is still undone by the
    // destructor.
    done_ = true;
}

} // namespace tq
