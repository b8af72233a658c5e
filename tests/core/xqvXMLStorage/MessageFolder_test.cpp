/*
 * Exercises the message folder store through a fixture that builds folders in a temporary
 * directory with hooks it controls: a settable clock and age limit, counters for program notices
 * and new quarantine items, and white and black lists kept in the same data directory. Each test
 * adds messages one at a time or as prepared batches, then checks the rows, the enciphered bodies
 * under Contents, the running contents size, and what a separate ReadStored call finds on disk.
 * Several tests fork a child, kill it or run it unprivileged, then reopen the folder to check that
 * opening recovers half-written files, orphan bodies and unreadable records. Folders are closed by
 * destroying them, and several checks depend on what that close keeps, drops or folds.
 */
#include "core/xqvXMLStorage/MessageFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <pugixml.hpp>

#include "core/xqvXMLStorage/StoreSet.h"
#include "platform/files/StorageProblem.h"
#include "platform/messages/ProgramMessages.h"
#include "shared/xqvUtils/Cipher.h"
#include "support/FileSizeLimit.h"
#include "support/Processes.h"
#include "support/TestEnv.h"

using namespace xqvXMLStorage;
namespace fs = std::filesystem;

namespace {

// One hour as a fraction of a day, because the tests move the clock by changing TDateTime::days
// directly.
constexpr double kHour = 1.0 / 24;

// Each test gets a fresh TestEnv directory, and every folder it opens reads the fixture members
// through its hooks at call time, so changing now or ageLimit between calls steers the next add or
// purge.
class MessageFolder : public ::testing::Test {
  protected:
    // The lambdas capture this rather than copies, so a folder opened earlier still sees later
    // changes to now and ageLimit. The list pointers are borrowed from white and black, which
    // therefore must outlive every folder opened with these hooks.
    TFolderHooks Hooks() {
        TFolderHooks hooks;
        hooks.DispatchProgramMessage = [this](uint32_t m) { notices.push_back(m); };
        hooks.Now = [this] { return now; };
        hooks.NewQuarantineItem = [this] { ++newItems; };
        hooks.AgeLimit = [this] { return ageLimit; };
        hooks.WhiteList = white.get();
        hooks.BlackList = black.get();
        return hooks;
    }
    // A different data name gives a wholly separate store, which the size, permission and age
    // tests use to keep their cases from sharing files.
    std::unique_ptr<TXMLFolder> Open(uint8_t kind, const std::string& data = "data") {
        return std::make_unique<TXMLFolder>(kind, env.Path(data), Hooks());
    }
    // Writes a minimal CRLF message with the given From, any extra header lines ahead of Subject,
    // and a dot-terminated body, and returns its path for use as the source file of an add.
    std::string Message(const std::string& name, const std::string& from,
                        const std::string& extra = "") {
        std::string path = env.Path("in/" + name);
        testsupport::WriteFile(
            path, "From: " + from + "\r\n" + extra + "Subject: test\r\n\r\nHello there.\r\n.\r\n");
        return path;
    }
    // Sender, recipient and reason are fixed; the date is the fixture clock at the moment of the
    // call, so a row's Added equals the now that was current when it was added.
    void Add(TXMLFolder& folder, const std::string& file, const std::string& account = "ACC1",
             const std::string& subject = "subject") {
        folder.AddMessage("Sender <s@example.com>", "me@example.org", subject, now, file, account,
                          "SPAM threshold reached");
    }
    // Runs CipherStream over the stored bytes with false and checks it succeeds; tests compare the
    // result with the source message to show a body round-trips.
    static std::string Plain(const std::string& bodyPath) {
        std::string body = testsupport::ReadFile(bodyPath);
        EXPECT_TRUE(xqvUtils::CipherStream(&body, false));
        return body;
    }

    // Declared ahead of the lists because members initialise in declaration order and the lists
    // take their paths from env.
    testsupport::TestEnv env;
    // Both lists live in the same data directory that Open uses by default, so a release or delete
    // with the list flag reaches them.
    std::unique_ptr<TXMLList> white =
        std::make_unique<TXMLList>(TXMLList::kWhiteList, env.Path("data"));
    std::unique_ptr<TXMLList> black =
        std::make_unique<TXMLList>(TXMLList::kBlackList, env.Path("data"));
    // Tests save this as start and then set days as offsets from it.
    TDateTime now{46000.5};
    // Tests that exercise the purge set it to {enabled, maximum days}, for example {true, 30},
    // before opening a folder.
    TAgeLimit ageLimit;
    // Every program message id dispatched by any folder using these hooks, in order.
    std::vector<uint32_t> notices;
    // Incremented by the NewQuarantineItem hook, once per call.
    int newItems = 0;
};

// Adding the same file twice must store two enciphered copies under distinct names and ids, leave
// the caller's file in place, and call the new-item hook once per add.
TEST_F(MessageFolder, TwoAddsOfOneFileGiveTwoEncipheredBodies) {
    auto folder = Open(TXMLFolder::kQuarantine);
    const std::string file = Message("m1", "a@example.com");
    const std::string plain = testsupport::ReadFile(file);
    Add(*folder, file);
    Add(*folder, file);
    EXPECT_TRUE(fs::exists(file));  // the caller's file stays
    EXPECT_EQ(newItems, 2);
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 2u);
    // Each add stores its own body file even when the source is the same.
    EXPECT_NE(rows[0].BodyFileName, rows[1].BodyFileName);
    EXPECT_NE(rows[0].Id, rows[1].Id);
    for (const TFolderRow& row : rows) {
        EXPECT_EQ(row.Data, folder->GetContentsFolder() + "/" + row.BodyFileName);
        // 36 characters is the length of the hyphenated names seen elsewhere, such as
        // 0A1B2C3D-0000-4000-8000-000000000001.
        EXPECT_EQ(row.BodyFileName.size(), 36u);
        // MessageSize is the plain length; the stored copy has the same length but different
        // bytes, so both sizes agree.
        EXPECT_EQ(row.MessageSize, static_cast<int32_t>(plain.size()));
        EXPECT_EQ(row.Reason, "SPAM threshold reached");
        EXPECT_EQ(row.Added, now);
        EXPECT_FALSE(row.Delivery);
        const std::string stored = testsupport::ReadFile(row.BodyPath);
        EXPECT_EQ(stored.size(), plain.size());
        EXPECT_NE(stored, plain);
        EXPECT_EQ(Plain(row.BodyPath), plain);
    }
    // The delivery log keeps no reason and raises no new-mail flag.
    auto log = Open(TXMLFolder::kDeliveryLog);
    // The delivery log shares the data directory but keeps its own subfolder, as the two GetFolder
    // checks below show.
    Add(*log, file);
    EXPECT_EQ(log->GetRows()[0].Reason, "");
    EXPECT_EQ(newItems, 2);
    EXPECT_EQ(log->GetFolder(), env.Path("data") + "/FLQNDF/FLQNDLF");
    EXPECT_EQ(folder->GetFolder(), env.Path("data") + "/FLQNDF/FLQNQF");
}

// Three rows: one whose source file was never written, so it has no body, and two real ones whose
// third body is then removed behind the folder's back. The close at the end of the block drops
// both bodiless rows, so the reopen sees only id 2.
TEST_F(MessageFolder, RowsWithoutABodyDisappearAtClose) {
    std::string gone;
    {
        auto folder = Open(TXMLFolder::kQuarantine);
        // A missing source file still yields a row: empty Data, HasBody false and size 0, as
        // checked below.
        Add(*folder, env.Path("in/never-written"));
        Add(*folder, Message("kept", "a@example.com"));
        Add(*folder, Message("lost", "b@example.com"));
        const auto rows = folder->GetRows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].Data, "");
        EXPECT_FALSE(rows[0].HasBody);
        EXPECT_EQ(rows[0].MessageSize, 0);
        // Removing the body directly, not through the folder, so only the close can notice it.
        fs::remove(rows[2].BodyPath);
        gone = rows[2].IdText();
    }
    auto folder = Open(TXMLFolder::kQuarantine);
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Id, 2);
}

// Five rows, the third under account OTHER. Releasing rows 0, 2 and 3 leaves two released ACC1
// rows, 0 and 3. From an empty list they are numbered 1 and 2; after three entries numbered 1 to 3
// they become 4 and 5, and the return value is the sum of their sizes.
TEST_F(MessageFolder, DeliveryListNumbersReleasedRowsAfterTheEntriesInTheList) {
    auto folder = Open(TXMLFolder::kQuarantine);
    for (int i = 0; i < 5; ++i) {
        Add(*folder, Message("m" + std::to_string(i), "a@example.com"), i == 2 ? "OTHER" : "ACC1");
    }
    const auto rows = folder->GetRows();
    // Row 2 is released too, but belongs to OTHER and so never appears in an ACC1 list.
    for (const int i : {0, 2, 3}) EXPECT_TRUE(folder->ReleaseForDelivery(rows[i].IdText(), false));

    TMsgArray list;
    const uint64_t total = folder->GetDeliveryList("ACC1", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Number, 1u);
    EXPECT_EQ(list[1].Number, 2u);
    EXPECT_EQ(list[0].FileName, rows[0].BodyFileName);
    EXPECT_EQ(list[1].FileName, rows[3].BodyFileName);
    EXPECT_TRUE(list[0].Released);
    EXPECT_FALSE(list[0].Examine);
    EXPECT_EQ(list[0].Size, static_cast<uint64_t>(rows[0].MessageSize));
    EXPECT_EQ(total, list[0].Size + list[1].Size);

    // Three entries already in the array stand for messages on the server, which the folder's rows
    // must follow.
    TMsgArray server(3);
    for (uint32_t i = 0; i < 3; ++i) server[i].Number = i + 1;
    folder->GetDeliveryList("ACC1", server);
    ASSERT_EQ(server.size(), 5u);
    EXPECT_EQ(server[3].Number, 4u);
    EXPECT_EQ(server[4].Number, 5u);

    // CountDeliveries adds to the total it is given rather than resetting it: 1000 in, 1000 plus
    // both sizes out, and it returns the count 2.
    uint64_t sum = 1000;
    EXPECT_EQ(folder->CountDeliveries("ACC1", sum), 2);
    EXPECT_EQ(sum, 1000 + total);
    // FindPath answers only for the row's own account and only for a name that matches a stored
    // body; ".." matches nothing.
    EXPECT_EQ(folder->FindPath("ACC1", rows[0].BodyFileName), rows[0].BodyPath);
    EXPECT_EQ(folder->FindPath("OTHER", rows[0].BodyFileName), "");
    EXPECT_EQ(folder->FindPath("ACC1", ".."), "");
}

// Each release and deletion is saved when it happens, so ReadStored sees the result while this
// folder is still open, and each deletion also removes its body file.
TEST_F(MessageFolder, ReleasesAndDeletionsReachTheFileWhenTheyHappen) {
    auto folder = Open(TXMLFolder::kQuarantine);
    Add(*folder, Message("m1", "a@example.com"));
    Add(*folder, Message("m2", "b@example.com"));
    Add(*folder, Message("m3", "c@example.com"));
    const auto rows = folder->GetRows();
    EXPECT_TRUE(folder->ReleaseForDelivery(rows[0].IdText(), false));
    // An unknown id returns false and changes nothing.
    EXPECT_FALSE(folder->ReleaseForDelivery("999", false));
    folder->DeleteById(rows[1].IdText(), false);
    folder->DeleteByFileName(rows[2].BodyFileName, false);
    EXPECT_FALSE(fs::exists(rows[1].BodyPath));
    EXPECT_FALSE(fs::exists(rows[2].BodyPath));

    // What another reader finds on disk while this folder is still open.
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    ASSERT_EQ(onDisk.RowCount(), 1u);
    // The one row left is rows[0], the released one, and its column 9 holds true.
    EXPECT_EQ(std::get<bool>(onDisk.Row(0)[9]), true);

    auto log = Open(TXMLFolder::kDeliveryLog);
    Add(*log, Message("m4", "d@example.com"));
    const std::string before = testsupport::ReadFile(log->GetFileName());
    // On the delivery log a release returns false, leaves Delivery unset and the saved file
    // byte-identical, and adds nothing to the white list even with the list flag true.
    EXPECT_FALSE(log->ReleaseForDelivery(log->GetRows()[0].IdText(), true));
    EXPECT_FALSE(log->GetRows()[0].Delivery);
    EXPECT_EQ(testsupport::ReadFile(log->GetFileName()), before);
    EXPECT_EQ(white->Count(), 0u);
}

// With the list flag true, a release whitelists only the From address, in lower case, and removes
// it from the black list; a delete blacklists From and every Reply-To address and removes each
// from the white list.
TEST_F(MessageFolder, ReleaseWhitelistsTheSenderAndDeleteBlacklistsAllSenders) {
    auto folder = Open(TXMLFolder::kQuarantine);
    Add(*folder, Message("m1", "Good <good@example.com>", "Reply-To: other@example.com\r\n"));
    Add(*folder,
        Message("m2", "Bad <bad@example.com>", "Reply-To: r1@example.com, r2@example.com\r\n"));
    const auto rows = folder->GetRows();
    // Each sender also leaves the other list: the black list outranks the white.
    black->AddAddress("GOOD@example.com");
    white->AddAddress("r1@example.com");
    EXPECT_TRUE(folder->ReleaseForDelivery(rows[0].IdText(), true));
    ASSERT_EQ(white->Count(), 2u);
    EXPECT_TRUE(white->Find("good@example.com").has_value());
    EXPECT_EQ(black->Count(), 0u);
    EXPECT_TRUE(folder->DeleteById(rows[1].IdText(), true));
    std::vector<std::string> addrs;
    for (const auto& row : black->GetRows()) addrs.push_back(row.Addr);
    // The sender and both Reply-To addresses of the deleted message, with r1 moved over from the
    // white list.
    EXPECT_EQ(addrs,
              (std::vector<std::string>{"bad@example.com", "r1@example.com", "r2@example.com"}));
    EXPECT_FALSE(white->Find("r1@example.com").has_value());
    EXPECT_TRUE(white->Find("good@example.com").has_value());
    EXPECT_TRUE(folder->DeleteById(rows[1].IdText(), true));  // gone already: nothing happens
    EXPECT_EQ(folder->Count(), 1u);
}

// FileSizeLimit(64) makes every save fail. Both delete forms then return false, the row returns to
// its old position and its body stays; once the limit is gone the same delete succeeds, removes
// the body, and the disk shows one row.
TEST_F(MessageFolder, ADeletionThatCannotBeSavedKeepsTheRowAndItsBody) {
    auto folder = Open(TXMLFolder::kDeliveryLog);
    Add(*folder, Message("m1", "a@example.com"));
    Add(*folder, Message("m2", "b@example.com"));
    const auto rows = folder->GetRows();
    {
        testsupport::FileSizeLimit full(64);  // every save fails as on a full disk
        EXPECT_FALSE(folder->DeleteById(rows[0].IdText(), false));
        EXPECT_FALSE(folder->DeleteByFileName(rows[1].BodyFileName, false));
    }
    EXPECT_EQ(folder->Count(), 2u);
    EXPECT_EQ(folder->GetRows()[0].Id, rows[0].Id) << "the row is back in its place";
    EXPECT_TRUE(fs::exists(rows[0].BodyPath));
    EXPECT_TRUE(fs::exists(rows[1].BodyPath));
    EXPECT_TRUE(folder->DeleteById(rows[0].IdText(), false));
    EXPECT_FALSE(fs::exists(rows[0].BodyPath));
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    EXPECT_EQ(onDisk.RowCount(), 1u);
}

// DeleteByIds takes ids in any order and ignores unknown ones such as "999". Under a failing save
// no row goes and every body stays; the next call removes rows 3, 1 and 0 in one save, leaving 2
// and 4 in their order.
TEST_F(MessageFolder, ManyRowsGoInOneSaveOrNoneGoes) {
    auto folder = Open(TXMLFolder::kDeliveryLog);
    for (int i = 0; i < 5; ++i) Add(*folder, Message("m" + std::to_string(i), "a@example.com"));
    const auto rows = folder->GetRows();
    const std::vector<std::string> ids{rows[3].IdText(), rows[1].IdText(), "999", rows[0].IdText()};
    {
        testsupport::FileSizeLimit full(64);
        EXPECT_FALSE(folder->DeleteByIds(ids));
    }
    ASSERT_EQ(folder->Count(), 5u);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(folder->GetRows()[i].Id, rows[i].Id) << "every row back in its place";
        EXPECT_TRUE(fs::exists(rows[i].BodyPath));
    }
    EXPECT_TRUE(folder->DeleteByIds(ids));
    std::vector<int32_t> left;
    for (const auto& row : folder->GetRows()) left.push_back(row.Id);
    EXPECT_EQ(left, (std::vector<int32_t>{rows[2].Id, rows[4].Id}));
    for (size_t i : {0u, 1u, 3u}) EXPECT_FALSE(fs::exists(rows[i].BodyPath));
    EXPECT_TRUE(fs::exists(rows[2].BodyPath));
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    EXPECT_EQ(onDisk.RowCount(), 2u);
}

TEST_F(MessageFolder, AgePurgeBoundaryAndItsBodies) {
    // Rows older than 30 days are purged; the checks below place the cutoff between 30 days 11
    // hours and 30 days 13 hours.
    ageLimit = {true, 30};
    auto folder = Open(TXMLFolder::kDeliveryLog);
    const TDateTime start = now;
    Add(*folder, Message("old", "a@example.com"));
    const TFolderRow old = folder->GetRows()[0];

    // The first row is 30 days 11 hours old here: still within the limit, so both rows stay.
    now.days = start.days + 30 + 11 * kHour;
    Add(*folder, Message("n1", "a@example.com"));
    EXPECT_EQ(folder->Count(), 2u);

    // With the limit disabled, even 400 days on nothing is purged.
    ageLimit.Enabled = false;
    now.days = start.days + 400;
    Add(*folder, Message("n2", "a@example.com"));
    EXPECT_EQ(folder->Count(), 3u);

    ageLimit.Enabled = true;
    // The clock goes back from the 400-day add. At 30 days 13 hours the first row goes; n1, n2 and
    // n3 stay, n2 because its date lies ahead of now.
    now.days = start.days + 30 + 13 * kHour;
    Add(*folder, Message("n3", "a@example.com"));
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[0].Id, old.Id);
    // The purge removes the body along with the row.
    EXPECT_FALSE(fs::exists(old.BodyPath));
    // The purge is on disk at once, too.
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    EXPECT_EQ(onDisk.RowCount(), 3u);
}

// Adds do not walk the folder: the size of the bodies is kept as they come
// and go, and the age purge runs when the folder opens and then at most once
// an hour.
TEST_F(MessageFolder, RunningSizeAndHourlyPurge) {
    ageLimit = {true, 30};
    const TDateTime start = now;
    auto folder = Open(TXMLFolder::kDeliveryLog);
    Add(*folder, Message("a", "a@example.com"));
    const TFolderRow a = folder->GetRows()[0];
    now.days = start.days + 30 + 12 * kHour;  // a counts as 30 days old: kept
    // The 500-byte header makes the two bodies differ in size, so the running sum is checked
    // against more than one size.
    Add(*folder, Message("b", "b@example.com", "X-Pad: " + std::string(500, 'p') + "\r\n"));
    ASSERT_EQ(folder->Count(), 2u);
    // Sums the real sizes on disk, to compare with the total the folder keeps without walking
    // Contents.
    const auto bodies = [&] {
        uint64_t sum = 0;
        for (const TFolderRow& row : folder->GetRows()) sum += fs::file_size(row.BodyPath);
        return sum;
    };
    EXPECT_EQ(folder->GetContentsSize(), bodies());

    // a counts as 31 days old, but the last purge was 40 minutes ago.
    now.days = start.days + 30 + 12.66 * kHour;
    Add(*folder, Message("c", "c@example.com"));
    EXPECT_EQ(folder->Count(), 3u);
    // 13.2 hours is over an hour after the purge at 12 hours, so this add purges a; with d added
    // the count stays 3.
    now.days = start.days + 30 + 13.2 * kHour;
    Add(*folder, Message("d", "d@example.com"));
    ASSERT_EQ(folder->Count(), 3u);
    EXPECT_FALSE(fs::exists(a.BodyPath));
    EXPECT_EQ(folder->GetContentsSize(), bodies());

    // A deletion lowers the running size by exactly the removed body.
    folder->DeleteById(folder->GetRows()[0].IdText(), false);
    EXPECT_EQ(folder->GetContentsSize(), bodies());
    const uint64_t kept = folder->GetContentsSize();
    folder.reset();
    // Opening measures again, and purges: 60 days on, nothing is left.
    EXPECT_EQ(Open(TXMLFolder::kDeliveryLog)->GetContentsSize(), kept);
    now.days = start.days + 62;
    // 62 days after start every row is past the limit, so the purge on open leaves nothing.
    EXPECT_EQ(Open(TXMLFolder::kDeliveryLog)->Count(), 0u);
}

// For both kinds, Contents is filled before the folder opens so that after one add the total is
// one below or exactly kContentsLimit. Below the limit no notice is sent; at the limit the kind's
// own full notice is sent on every add.
TEST_F(MessageFolder, SizeNoticeFromExactlyFortyMebibytes) {
    for (const uint8_t kind : {TXMLFolder::kQuarantine, TXMLFolder::kDeliveryLog}) {
        for (const uint64_t filler : {TXMLFolder::kContentsLimit - 1, TXMLFolder::kContentsLimit}) {
            const std::string data = "size-" + std::to_string(kind) + "-" + std::to_string(filler);
            // Each kind and filler gets its own data directory, so no case sees another's files.
            const std::string contents =
                env.Path(data) +
                (kind == TXMLFolder::kQuarantine ? "/FLQNDF/FLQNQF" : "/FLQNDF/FLQNDLF") +
                "/Contents";
            const std::string file = Message("m", "a@example.com");
            const uint64_t size = fs::file_size(file);
            // The subfolder holds a file whose size must not count.
            fs::create_directories(contents + "/sub");
            // Files there before the folder opens count; the folder keeps the
            // sum from then on.
            const std::string big = contents + "/filler";
            testsupport::WriteFile(big, "");
            // The filler's length is filler minus the message size, so after one add the total
            // equals filler exactly.
            fs::resize_file(big, filler - size);  // sparse; its length is what counts
            testsupport::WriteFile(contents + "/sub/not-counted", "xxxx");
            auto folder = Open(kind, data);
            // Drops anything sent while opening, so only the add's notices count.
            notices.clear();
            Add(*folder, file);
            EXPECT_EQ(folder->GetContentsSize(), filler);
            if (filler < TXMLFolder::kContentsLimit) {
                EXPECT_TRUE(notices.empty());
            } else {
                EXPECT_EQ(notices,
                          std::vector<uint32_t>{kind == TXMLFolder::kQuarantine
                                                    ? platform::messages::WM_QUARANTINE_FULL
                                                    : platform::messages::WM_DELIVERYLOG_FULL});
                Add(*folder, file);  // every add above the limit repeats it
                EXPECT_EQ(notices.size(), 2u);
            }
        }
    }
}

// Control bytes, a NUL and invalid UTF-8 in header texts each become U+FFFD across a save and
// reload, while CR, LF and valid ASCII survive, and the saved file still parses as XML. For
// example "\xC3\x28" becomes U+FFFD then "(", and "\x1b[31m" becomes U+FFFD then "[31m".
TEST_F(MessageFolder, HeaderTextsThatXmlCannotCarrySurviveSaveAndReload) {
    using namespace std::string_literals;
    const std::string subject = "Bad\x01\x02 \xFF\xFE subj\0ect \x1b[31m\xC3\x28 end\r\nline"s;
    {
        auto folder = Open(TXMLFolder::kQuarantine);
        // The length 6 keeps exactly those six bytes of the name; only Subject and AccountId are
        // checked after the reload.
        folder->AddMessage(std::string("\x0bname\xE9", 6) + " <x@example.com>", "to\x7f", subject,
                           now, Message("m", "x@example.com"), "ACC\x03", "reason\x04");
    }
    auto folder = Open(TXMLFolder::kQuarantine);
    ASSERT_EQ(folder->Count(), 1u);
    const TFolderRow row = folder->GetRows()[0];
    // The UTF-8 encoding of U+FFFD, the replacement character.
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(row.Subject, "Bad" + fffd + fffd + " " + fffd + fffd + " subj" + fffd + "ect " +
                               fffd + "[31m" + fffd + "( end\r\nline");
    EXPECT_EQ(row.AccountId, "ACC" + fffd);
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file(folder->GetFileName().c_str()));
}

// An unparseable Folder.nbx is renamed aside, both names are reported on stderr, and the folder
// opens empty. Later saves write a new Folder.nbx without touching the kept copy, and a second bad
// file with the clock unchanged is kept under another name, so both survive.
TEST_F(MessageFolder, AnUnreadableFileIsKeptAsideAndTheFolderStartsEmpty) {
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNQF";
    const std::string garbage = "<DATAPACKET><ROWDATA><ROW AUTOINC=\"1\"";  // cut short
    testsupport::WriteFile(folderPath + "/Folder.nbx", garbage);
    testing::internal::CaptureStderr();
    auto folder = Open(TXMLFolder::kQuarantine);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Folder.nbx"), std::string::npos);
    EXPECT_EQ(folder->Count(), 0u);
    std::vector<std::string> aside;
    // Anything other than Folder.nbx and Contents here is the set-aside file.
    for (const auto& e : fs::directory_iterator(folderPath)) {
        if (e.path().filename() != "Folder.nbx" && e.path().filename() != "Contents")
            aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testsupport::ReadFile(aside[0]), garbage);
    EXPECT_NE(said.find(aside[0]), std::string::npos);

    Add(*folder, Message("m", "a@example.com"));
    EXPECT_EQ(folder->Count(), 1u);
    EXPECT_EQ(testsupport::ReadFile(aside[0]), garbage);
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    EXPECT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    folder.reset();

    // A second unreadable file at the same moment gets a name of its own.
    testsupport::WriteFile(folderPath + "/Folder.nbx", "second");
    testing::internal::CaptureStderr();
    Open(TXMLFolder::kQuarantine);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(folderPath)) {
        const std::string name = e.path().filename();
        if (name != "Folder.nbx" && name != "Contents")
            kept.push_back(testsupport::ReadFile(e.path()));
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{garbage, "second"}));
}

// A stored DATA_FIELD_ is reduced to a name inside Contents: a full outside path maps to the file
// of the same name there, and a value ending in ".." gives no body. Deleting both rows removes
// only the Contents copy; the outside file and the folder itself remain.
TEST_F(MessageFolder, BodiesAreOnlyEverLookedForInsideContents) {
    const std::string victim = env.Path("victim.txt");
    testsupport::WriteFile(victim, "precious");
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNQF";
    const std::string contents = folderPath + "/Contents";
    testsupport::WriteFile(contents + "/victim.txt", "stored body");
    testsupport::WriteFile(
        folderPath + "/Folder.nbx",
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA>"
        "<ROW AUTOINC=\"1\" ACCOUNT_ID_FIELD_=\"A\" DATA_FIELD_=\"" +
            victim +
            "\"/>"
            "<ROW AUTOINC=\"2\" ACCOUNT_ID_FIELD_=\"A\" DATA_FIELD_=\"C:\\x\\..\"/>"
            "</ROWDATA></DATAPACKET>");
    auto folder = Open(TXMLFolder::kQuarantine);
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].BodyPath, contents + "/victim.txt");
    EXPECT_FALSE(rows[1].HasBody);
    EXPECT_EQ(folder->FindPath("A", "victim.txt"), contents + "/victim.txt");
    folder->DeleteById("1", false);
    folder->DeleteById("2", false);
    EXPECT_EQ(testsupport::ReadFile(victim), "precious");
    EXPECT_FALSE(fs::exists(contents + "/victim.txt"));
    EXPECT_TRUE(fs::exists(folderPath));
    EXPECT_EQ(folder->Count(), 0u);
}

// Opening removes leftover temporary files of the record and of Contents bodies, named by a .tmp-
// suffix on Folder.nbx or on a body name, and leaves other .tmp- files. The running size counts
// only the 4-byte kept body, not the 1000-byte temporary.
TEST_F(MessageFolder, OpeningClearsHalfWrittenFilesOfAKilledWriter) {
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNQF";
    testsupport::WriteFile(folderPath + "/Folder.nbx.tmp-AbC123", "half");
    testsupport::WriteFile(folderPath + "/Contents/0A1B2C3D-0000-0000-0000-000000000000.tmp-x1Y2z3",
                           std::string(1000, 'h'));
    testsupport::WriteFile(folderPath + "/Contents/0A1B2C3D-0000-0000-0000-000000000001", "kept");
    testsupport::WriteFile(folderPath + "/other.tmp-AbC123", "not ours");
    auto folder = Open(TXMLFolder::kQuarantine);
    EXPECT_FALSE(fs::exists(folderPath + "/Folder.nbx.tmp-AbC123"));
    EXPECT_TRUE(fs::exists(folderPath + "/other.tmp-AbC123"));
    EXPECT_EQ(folder->GetContentsSize(), 4u);
}

// The id counter is saved with the table, so after both rows are deleted and the folder reopened
// the next id is 3 and id 1 cannot be found.
TEST_F(MessageFolder, IdsAreNeverReusedAfterTheLastRowIsDeleted) {
    {
        auto folder = Open(TXMLFolder::kDeliveryLog);
        Add(*folder, Message("m1", "a@example.com"));
        Add(*folder, Message("m2", "a@example.com"));
        folder->DeleteById("1", false);
        folder->DeleteById("2", false);
    }
    auto folder = Open(TXMLFolder::kDeliveryLog);
    Add(*folder, Message("m3", "a@example.com"));
    EXPECT_EQ(folder->GetRows()[0].Id, 3);
    EXPECT_FALSE(folder->FindById("1"));
    EXPECT_TRUE(folder->FindById("3"));
    EXPECT_TRUE(folder->FindByFileName(folder->GetRows()[0].BodyFileName));
}

// Five rounds: a child adds rows without end, signals after its 21st add, and is killed, likely in
// the middle of a save. The saved record must still load with at least 21 rows, and opening must
// print nothing and leave only the record, journal and Contents.
TEST_F(MessageFolder, AProcessKilledDuringSavesLeavesAFileThatLoads) {
    for (int round = 0; round < 5; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TFolderHooks hooks;
            TXMLFolder folder(TXMLFolder::kDeliveryLog, env.Path("data"), hooks);
            for (int i = 0;; ++i) {
                // The source path is never written, so each add stores a row without a body and
                // the loop spends its time on saves.
                folder.AddMessage("s@example.com", "t@example.com",
                                  "subject " + std::string(200, 'x'), TDateTime{46000},
                                  env.Path("missing"), "ACC", "");
                // Sent after the 21st add has returned, so at least 21 rows are saved before the
                // parent can kill the child.
                if (i == 20) (void)!::write(ready[1], "r", 1);
            }
        }
        ::close(ready[1]);
        char c = 0;
        // Blocks until the child's signal, so the kill never lands before 21 rows are saved.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        TDataPacketTable onDisk(TXMLFolder::DefineFields());
        const std::string stored = env.Path("data") + "/FLQNDF/FLQNDLF";
        ASSERT_EQ(TXMLFolder::ReadStored(stored, onDisk), TLoadResult::Loaded) << "round " << round;
        EXPECT_GE(onDisk.RowCount(), 21u);
        // Opening the folder clears what the killed writer left half-done.
        testing::internal::CaptureStderr();
        // Empty hooks; opening must cope without a clock, limits or lists.
        TXMLFolder folder(TXMLFolder::kDeliveryLog, env.Path("data"), TFolderHooks{});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        for (const auto& e : fs::directory_iterator(folder.GetFolder())) {
            const std::string name = e.path().filename();
            EXPECT_TRUE(name == kRecordFileName || name == kJournalFileName ||
                        name == kContentsFolderName)
                << name;
        }
    }
}

// A Contents folder that is missing (a vanished mount) or cannot be read says
// nothing about the bodies: closing must not take their rows away.
TEST_F(MessageFolder, ClosingKeepsTheRowsOfBodiesItCannotSee) {
    // Contents is either renamed away or set to mode 0 and read by an unprivileged process. Either
    // way a folder opened and closed meanwhile still reports two rows, and afterwards both rows
    // and their bodies remain.
    for (const bool unreadable : {false, true}) {
        const std::string data = unreadable ? "unreadable" : "missing";
        {
            auto folder = Open(TXMLFolder::kQuarantine, data);
            Add(*folder, Message("m1", "a@example.com"));
            Add(*folder, Message("m2", "b@example.com"));
        }
        const std::string contents = env.Path(data) + "/FLQNDF/FLQNQF/Contents";
        if (unreadable) {
            // 0711 lets the unprivileged process pass through the root into the data folder it is
            // given.
            ASSERT_EQ(::chmod(env.Root().c_str(), 0711), 0);
            ASSERT_TRUE(testsupport::GiveToUnprivileged(env.Path(data), 0700, true));
            ASSERT_EQ(::chmod(contents.c_str(), 0), 0);
            const std::string folderPath = env.Path(data);
            // chmod 0 only denies reading to an unprivileged process, so the open, count and close
            // run as one.
            EXPECT_EQ(testsupport::RunUnprivileged([&] {
                          TXMLFolder folder(TXMLFolder::kQuarantine, folderPath, TFolderHooks{});
                          return std::to_string(folder.Count());
                      }),
                      "2");
            // Restored so the reopen below can see the bodies again.
            ASSERT_EQ(::chmod(contents.c_str(), 0700), 0);
        } else {
            fs::rename(contents, contents + ".away");
            Open(TXMLFolder::kQuarantine, data).reset();
            fs::rename(contents + ".away", contents);
        }
        auto folder = Open(TXMLFolder::kQuarantine, data);
        EXPECT_EQ(folder->Count(), 2u) << data;
        for (const TFolderRow& row : folder->GetRows()) EXPECT_TRUE(fs::exists(row.BodyPath));
    }
}

// Stored dates the purge cannot read, and maxima that would empty the folder
// (a setting of the wrong type reads as -1), purge nothing.
TEST_F(MessageFolder, TheAgePurgeLeavesUndatedRowsAndMaximaBelowADay) {
    // The stored row has a date the purge cannot read and must survive a 30-day purge; then maxima
    // of 0 and -1 with the limit enabled must purge nothing even 400 days on.
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNDLF";
    const std::string body = "0A1B2C3D-0000-4000-8000-000000000001";
    testsupport::WriteFile(folderPath + "/Contents/" + body, "stored");
    testsupport::WriteFile(folderPath + "/Folder.nbx",
                           "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA>"
                           "<ROW AUTOINC=\"1\" ACCOUNT_ID_FIELD_=\"A\" DATA_FIELD_=\"" +
                               body + "\" DT_FIELD_=\"not a date\"/></ROWDATA></DATAPACKET>");
    ageLimit = {true, 30};
    {
        auto folder = Open(TXMLFolder::kDeliveryLog);
        Add(*folder, Message("new", "a@example.com"));
        EXPECT_EQ(folder->Count(), 2u);
        EXPECT_TRUE(fs::exists(folderPath + "/Contents/" + body));
    }
    for (const int32_t max : {0, -1}) {
        ageLimit = {true, max};
        auto folder = Open(TXMLFolder::kDeliveryLog, "max" + std::to_string(max));
        const TDateTime start = now;
        Add(*folder, Message("old", "a@example.com"));
        now.days = start.days + 400;
        Add(*folder, Message("new", "a@example.com"));
        // Puts the clock back so the next maximum starts from the same point.
        now = start;
        const auto rows = folder->GetRows();
        ASSERT_EQ(rows.size(), 2u) << max;
        for (const TFolderRow& row : rows) EXPECT_TRUE(fs::exists(row.BodyPath)) << max;
    }
}

// With the stored counter at the largest int32_t value, one add takes that id and the next throws
// runtime_error, leaving no row, no change to the contents size, and one storage problem naming
// the folder's file.
TEST_F(MessageFolder, IdsAreNeverSharedAndAnAddWithoutAFreshOneFails) {
    // Cleared first so the count below sees only this test's problems.
    platform::files::ResetStorageProblems();
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNQF";
    testsupport::WriteFile(folderPath + "/Folder.nbx",
                           "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/><PARAMS "
                           "AUTOINCVALUE=\"2147483647\"/></METADATA><ROWDATA>"
                           "<ROW AUTOINC=\"2147483646\" ACCOUNT_ID_FIELD_=\"A\"/>"
                           "</ROWDATA></DATAPACKET>");
    auto folder = Open(TXMLFolder::kQuarantine);
    Add(*folder, Message("last", "a@example.com"));
    ASSERT_EQ(folder->Count(), 2u);
    EXPECT_EQ(folder->GetRows()[1].Id, 2147483647);
    EXPECT_THROW(Add(*folder, Message("one more", "b@example.com")), std::runtime_error);
    EXPECT_EQ(folder->Count(), 2u);
    EXPECT_EQ(folder->GetContentsSize(), fs::file_size(env.Path("in/last")));
    const auto problems = platform::files::StorageProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].Path, folder->GetFileName());
    platform::files::ResetStorageProblems();
}

// A session killed after it stored a body but before the row was saved.
TEST_F(MessageFolder, ABodyWithoutARowBecomesARowAgainAtOpen) {
    const std::string spam = env.Path("in/spam");
    testsupport::WriteFile(spam,
                           "From: Spammer <spam@example.com>\r\nTo: me@example.org\r\n"
                           "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\nBuy now.\r\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TXMLFolder folder(TXMLFolder::kQuarantine, env.Path("data"), TFolderHooks{});
        folder.AddMessage("Sender <s@example.com>", "me@example.org", "kept", now,
                          Message("kept", "s@example.com"), "ACC1", "SPAM threshold reached");
        // Writes an enciphered body under a fresh name in Contents, using the folder's key text,
        // without touching the record.
        TXMLFolder::PrepareBody(folder.GetContentsFolder(), spam, folder.BodyKeyText());
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string contents = env.Path("data") + "/FLQNDF/FLQNQF/Contents";
    // Neither a file of another name nor anything but a regular file is taken.
    testsupport::WriteFile(contents + "/notes.txt", "not a body");
    // A FIFO with a body-shaped name: opening must pass over it rather than read it.
    ASSERT_EQ(::mkfifo((contents + "/0A1B2C3D-0000-4000-8000-00000000FFFF").c_str(), 0600), 0);

    auto folder = Open(TXMLFolder::kQuarantine);
    const auto rows = folder->GetRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Subject, "kept");
    const TFolderRow& back = rows[1];
    EXPECT_EQ(back.From, "Spammer <spam@example.com>");
    EXPECT_EQ(back.To, "me@example.org");
    EXPECT_EQ(back.Subject, "Grüße");
    EXPECT_GT(back.Id, rows[0].Id);
    EXPECT_EQ(back.MessageSize, static_cast<int32_t>(fs::file_size(spam)));
    EXPECT_EQ(Plain(back.BodyPath), testsupport::ReadFile(spam));
    // Added is given a real date rather than left at zero.
    EXPECT_GT(back.Added.days, 40000);
    EXPECT_FALSE(back.Delivery);
    // On disk at once, so a second kill loses nothing either.
    TDataPacketTable onDisk(TXMLFolder::DefineFields());
    ASSERT_EQ(TXMLFolder::ReadStored(folder->GetFolder(), onDisk), TLoadResult::Loaded);
    EXPECT_EQ(onDisk.RowCount(), 2u);
    EXPECT_TRUE(fs::exists(contents + "/notes.txt"));
}

// A FIFO where a file is expected would block its reader for ever.
TEST_F(MessageFolder, SpecialFilesAreRefusedWithoutWaitingOnThem) {
    const std::string data = env.Path("data");
    // FIFOs in place of Folder.nbx in the quarantine and white-list folders, plus a FIFO as the
    // message file below.
    for (const char* folder : {"/FLQNDF/FLQNQF", "/FLQNDF/FLQNWLF"}) {
        fs::create_directories(data + folder);
        ASSERT_EQ(::mkfifo((data + folder + "/Folder.nbx").c_str(), 0600), 0);
    }
    const std::string fifoBody = env.Path("fifo-body");
    ASSERT_EQ(::mkfifo(fifoBody.c_str(), 0600), 0);
    // Runs the work in a child with a 20-second limit, so a blocked open shows up as a failed
    // result instead of a hung test.
    const std::string seen = testsupport::RunInChild(
        [&] {
            TXMLList list(TXMLList::kWhiteList, data);
            TXMLFolder folder(TXMLFolder::kQuarantine, data, TFolderHooks{});
            // The source file is the FIFO; adding from it must return without reading it.
            list.AddFromMessageFile(fifoBody, true);
            return std::to_string(folder.Count()) + " " + std::to_string(list.Count());
        },
        std::chrono::seconds(20));
    EXPECT_EQ(seen, "0 0");
    // Each was kept aside, as any file that cannot be read.
    for (const char* folder : {"/FLQNDF/FLQNQF", "/FLQNDF/FLQNWLF"}) {
        size_t aside = 0;
        for (const auto& e : fs::directory_iterator(data + folder)) {
            // Set-aside names start with Folder.nbx.unreadable-, and symlink_status confirms the
            // FIFO itself was moved.
            if (e.path().filename().string().rfind("Folder.nbx.unreadable-", 0) == 0 &&
                e.symlink_status().type() == fs::file_type::fifo)
                ++aside;
        }
        EXPECT_EQ(aside, 1u) << folder;
    }
}

// A clean close after a few changes leaves a large Folder.nbx as it was and
// the next opening replays the change record; once the record has grown
// large beside the file, the close folds it in.
TEST_F(MessageFolder, TheCloseFoldsTheRecordOnlyOnceItIsLargeBesideTheFile) {
    // A 200-row table is built and saved directly. A close after one add and one delete leaves
    // Folder.nbx byte-identical and the reopen replays the record; after about as many rows again
    // are added and deleted, the close folds the record in and removes the journal.
    const std::string folderPath = env.Path("data") + "/FLQNDF/FLQNDLF";
    const std::string file = folderPath + "/" + kRecordFileName;
    const std::string journal = folderPath + "/" + kJournalFileName;
    TDataPacketTable table(TXMLFolder::DefineFields());
    for (int i = 0; i < 200; ++i) {
        // Append gives ids 1 to 200 in order, so i == 7 is id 8, whose body is never written.
        const size_t r = table.Append();
        const std::string body =
            folderPath + "/Contents/0C6F2B1A-1111-4A2B-9C3D-" + std::to_string(100000000000 + i);
        if (i != 7) testsupport::WriteFile(body, "stored");  // the body of id 8 is gone
        // Columns are set by their index in DefineFields: sender, account, subject, date and body
        // path.
        table.Set(r, 1, std::string("Sender <s@example.com>"));
        table.Set(r, 2, std::string("ACC1"));
        table.Set(r, 4, "subject " + std::to_string(i));
        table.Set(r, 6, now);
        table.Set(r, 7, body);
    }
    ASSERT_TRUE(table.SaveToFile(file));
    const std::string written = testsupport::ReadFile(file);
    auto ids = [](const TXMLFolder& folder) {
        std::vector<int32_t> found;
        for (const auto& row : folder.GetRows()) found.push_back(row.Id);
        return found;
    };
    std::vector<int32_t> expected;
    // Ids 1 to 201, the 201st being the add below, without 5, which is deleted, and 8, whose body
    // is missing.
    for (int32_t id = 1; id <= 201; ++id)
        if (id != 5 && id != 8) expected.push_back(id);
    {
        auto folder = Open(TXMLFolder::kDeliveryLog);
        Add(*folder, Message("new", "n@example.com"));
        EXPECT_TRUE(folder->DeleteById("5", false));
    }
    // A close after few changes leaves the file exactly as written.
    EXPECT_EQ(testsupport::ReadFile(file), written);
    {
        auto folder = Open(TXMLFolder::kDeliveryLog);
        EXPECT_EQ(ids(*folder), expected);
        // The row added above, replayed from the record with Add's fixed subject.
        EXPECT_EQ(folder->GetRows().back().Subject, "subject");
        // As many rows again added and deleted: a record about as large as
        // the file.
        const std::string message = Message("m", "m@example.com");
        std::vector<TPreparedMessage> batch;
        for (size_t i = 0; i < expected.size(); ++i) {
            // One prepared body per expected row, 199 in all, added in a single call and then
            // deleted in another.
            batch.push_back({"Sender <s@example.com>", "me@example.org", "subject", now,
                             TXMLFolder::PrepareBody(folder->GetContentsFolder(), message,
                                                     folder->BodyKeyText(), false),
                             "ACC1", ""});
        }
        EXPECT_TRUE(folder->AddPreparedMessages(batch));
        std::vector<std::string> added;
        for (const auto& row : folder->GetRows())
            if (row.Id > 201) added.push_back(row.IdText());
        EXPECT_EQ(added.size(), expected.size());
        EXPECT_TRUE(folder->DeleteByIds(added));
    }
    // Folding removes the journal, and the file alone now holds the expected ids.
    EXPECT_FALSE(fs::exists(journal));
    TDataPacketTable folded(TXMLFolder::DefineFields());
    ASSERT_EQ(folded.LoadFromFile(file), TLoadResult::Loaded);
    std::vector<int32_t> inFile;
    for (const TRecord& row : folded.Rows()) inFile.push_back(std::get<int32_t>(row[0]));
    EXPECT_EQ(inFile, expected);
    auto folder = Open(TXMLFolder::kDeliveryLog);
    EXPECT_EQ(ids(*folder), expected);
    Add(*folder, Message("next", "n@example.com"));
    // 201 plus 199 added ids makes 400 used, so the next id is 401, that is 202 plus
    // expected.size().
    EXPECT_EQ(folder->GetRows().back().Id, 202 + static_cast<int32_t>(expected.size()));
}

// Stores made to be opened later read nothing until they are, and one never
// opened writes nothing: an empty table must never go over its files.
TEST_F(MessageFolder, AStoreNeverOpenedLeavesItsFilesAlone) {
    {
        auto folder = Open(TXMLFolder::kQuarantine);
        Add(*folder, Message("m1", "a@example.com"));
        Add(*folder, Message("m2", "b@example.com"));
        white->AddAddress("w@example.com");
    }
    // Closes the fixture's lists before the snapshot, so the store set below is the only thing
    // working on these files.
    white.reset();
    black.reset();
    const auto files = [&] {
        std::map<std::string, std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(env.Path("data")))
            if (e.is_regular_file()) found[e.path()] = testsupport::ReadFile(e.path());
        return found;
    };
    const auto before = files();
    {
        // Built with TOpening::Later and never opened: counts read as 0, and destruction must
        // leave every file as it was.
        TStoreSet set(env.Path("data"), {}, Hooks(), Hooks(), TOpening::Later);
        EXPECT_EQ(set.Quarantine->Count(), 0u);
        EXPECT_EQ(set.WhiteList->Count(), 0u);
    }
    EXPECT_EQ(files(), before);
    TStoreSet set(env.Path("data"), {}, Hooks(), Hooks(), TOpening::Later);
    // Opening now loads the two rows and the white-list entry written earlier.
    set.Open();
    EXPECT_EQ(set.Quarantine->Count(), 2u);
    EXPECT_TRUE(set.WhiteList->Find("w@example.com"));
}

}  // namespace
