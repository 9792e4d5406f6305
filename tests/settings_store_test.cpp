/*
 * Checks settings that are kept like a Windows registry, in a text file of regedit's format: typed
 * reads and writes, the parser and serializer below them, and the care taken of text that people
 * wrote by hand. Tests that touch the store make a TestHome first, put a file there with
 * writeStore, call the ReadReg and WriteReg functions and compare the bytes that readStore gives
 * back. The header and a blank line are put before the text unless writeStore is passed false,
 * which makes the text the whole file. Two tables of cases cover the value types and the forms of
 * hand-edited lines.
 */
#include "core/settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

using test::ScopedEnv;
using test::TestHome;

// The path below the root. Together with kUser it names the same key as the full HKEY_CURRENT_USER
// line that programKey writes.
const QString kKey = kProgramKey;
constexpr auto kUser = RegRoot::CurrentUser;

// Adds only the key's line, so `values` must bring its own line breaks.
QByteArray programKey(const QByteArray& values) {
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n" + values;
}

// The text in UTF-16 with its byte-order mark, as regedit exports. QString drops a mark when it
// decodes UTF-8, so it is put in by hand.
QByteArray utf16File(const QString& text) {
    const QString marked = QChar(0xFEFF) + text;
    // Two bytes for each UTF-16 unit, in the machine's own order; on a little-endian one the mark
    // comes out as FF FE. The bytes are copied, so the result outlives `marked`.
    return QByteArray(reinterpret_cast<const char*>(marked.utf16()), marked.size() * 2);
}

// The reads have to come before the first write: they show the defaults 0, an empty string and
// false, and that asking for a value leaves no file behind.
TEST(SettingsStoreTest, EmptyStoreReadsDefaultsAndFirstWriteCreatesTheFile) {
    TestHome home;
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 0);
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), QString());
    EXPECT_FALSE(ReadRegBool(kUser, kKey, "SalvettaWindow"));
    EXPECT_FALSE(RegValueExists(kUser, kKey, "SalvettaWindow"));
    EXPECT_FALSE(QFileInfo::exists(home.storePath())) << "reads must not create the store";

    WriteRegBool(kUser, kKey, "SalvettaWindow", true);
    // Quotes and a backslash in the path make the writer escape both. In the file each gets a
    // backslash before it, and the read below must take it off again.
    WriteRegString(kUser, kKey, "LastDir", "/photos/Summer \"24\"\\raw/");

    EXPECT_EQ(home.readStore(),
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
              "\"SalvettaWindow\"=dword:00000001\n"
              "\"LastDir\"=\"/photos/Summer \\\"24\\\"\\\\raw/\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(home.storePath()).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so none of them may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the settings are the user's alone";
    EXPECT_TRUE(RegValueExists(kUser, kKey, "SalvettaWindow"));
    EXPECT_TRUE(ReadRegBool(kUser, kKey, "SalvettaWindow"));
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/photos/Summer \"24\"\\raw/");
    // Hidden files are listed too, so a leftover whose name starts with a dot would be seen.
    EXPECT_EQ(QDir(home.configDir() + "/Brovik").entryList(QDir::Files | QDir::Hidden),
              QStringList{"Tessoral.reg"})
        << "no temporary file stays behind";
}

// One stored line for the value V and what each of the three readers makes of it. 0, "" and false
// are the defaults, which a reader gives when the type is not its own.
struct TypedRead {
    const char* stored;  // the value's line in the store
    std::int32_t asInteger;
    const char* asString;
    bool asBool;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TypedRead. A failing case is then named by its stored line instead of a dump of the struct's
// bytes.
void PrintTo(const TypedRead& c, std::ostream* os) {
    *os << c.stored;
}

class SettingsStoreTypedReadTest : public testing::TestWithParam<TypedRead> {};

TEST_P(SettingsStoreTypedReadTest, ReadsEachKindOnlyFromItsOwnTypes) {
    const TypedRead& c = GetParam();
    TestHome home;
    home.writeStore(programKey(QByteArray(c.stored) + "\n"));
    EXPECT_TRUE(RegValueExists(kUser, kKey, "V")) << "a value of any type exists";
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "V"), c.asInteger);
    // The expected text is UTF-8 in this source, so it is decoded as such; "Città / Straße" would
    // not match otherwise.
    EXPECT_EQ(ReadRegString(kUser, kKey, "V"), QString::fromUtf8(c.asString));
    EXPECT_EQ(ReadRegBool(kUser, kKey, "V"), c.asBool);
}

// Integers are signed, so dword:ffffffff reads as -1, and any number but 0 is true. Hex strings
// are UTF-16 with the low byte first: 25,00 is "%", and the closing 00,00 is not part of the text.
// The type decides, not the size: hex:41,00,00,00 has the four bytes of a DWORD but is binary, so
// it reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SettingsStoreTypedReadTest,
    testing::Values(TypedRead{"\"V\"=dword:0000002a", 42, "", true},
                    TypedRead{"\"V\"=dword:00000007", 7, "", true},
                    TypedRead{"\"V\"=dword:ffffffff", -1, "", true},
                    TypedRead{"\"V\"=dword:00000000", 0, "", false},
                    // A number kept as text is text: "Language"="2" gives English.
                    TypedRead{"\"V\"=\"2\"", 0, "2", false},
                    TypedRead{"\"V\"=\"Città / Straße\"", 0, "Città / Straße", false},
                    // REG_EXPAND_SZ comes back as stored, its reference not expanded.
                    TypedRead{"\"V\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,00,00", 0,
                              "%HOME%/", false},
                    // A NUL inside a string ends what is read.
                    TypedRead{"\"V\"=hex(1):41,00,00,00,42,00,00,00", 0, "A", false},
                    TypedRead{"\"V\"=hex:41,00,00,00", 0, "", false},
                    TypedRead{"\"V\"=hex(b):01,00,00,00,00,00,00,00", 0, "", false},
                    // A DWORD of the wrong size cannot be read as a number.
                    TypedRead{"\"V\"=hex(4):01,00", 0, "", false},
                    TypedRead{"\"v\"=dword:00000003", 3, "", true}));  // names ignore letter case

// The file holds what a rewrite could easily spoil: a foreign key, a default value, a hex list of
// 41 bytes over two lines and a type number with no name of its own. LastDir starts as a number,
// so writing it must change its type too.
TEST(SettingsStoreTest, WriteKeepsEveryOtherKeyAndValueAndReplacesAnyType) {
    TestHome home;
    home.writeStore(
        "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
        "@=\"default\"\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
        "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28\n"
        "\n" +
        programKey("\"LastDir\"=dword:00000005\n"
                   "\"Weird\"=hex(2a):01,02\n"
                   "\"Language\"=dword:00000003\n"));
    // Parsed before the write, as the measure for the Blob that must come through unchanged.
    const auto before = parseRegDocument(home.readStore());
    ASSERT_TRUE(before);

    WriteRegString(kUser, kKey, "LastDir", "/home/me/Pictures/");

    const auto after = parseRegDocument(home.readStore());
    ASSERT_TRUE(after);
    // Still two keys, so the write found the program's key and did not add a second one.
    ASSERT_EQ(after->keys().size(), 2u);
    const RegKey* other = after->findKey(u"HKEY_CURRENT_USER\\SOFTWARE\\Other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->values.size(), 2u);
    // The empty name stands for the key's default value, which the file writes as @.
    EXPECT_EQ(other->find(u"")->text(), "default");
    EXPECT_EQ(other->find(u"Blob")->data,
              before->findKey(u"HKEY_CURRENT_USER\\SOFTWARE\\Other")->find(u"Blob")->data);
    const RegKey* program = after->findKey(u"HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->find(u"LastDir")->type, RegType::Sz);
    // The type number in hex(2a) is kept as it is, along with its two bytes, though no reader here
    // understands it.
    EXPECT_EQ(program->find(u"Weird")->type, 0x2au);
    EXPECT_EQ(program->find(u"Weird")->data, QByteArray("\x01\x02"));
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/home/me/Pictures/");
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 3);
}

TEST(SettingsStoreTest, EveryValueSurvivesWritingAndReadingBack) {
    RegDocument doc;
    const QString key = "HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral";
    // Each value strains the format in its own way. This name needs its quote and backslashes
    // escaped, and the line break in its text cannot stand inside a quoted string.
    doc.setValue(key, RegValue::string("quote\" and \\ in a name", u"line\nbreak"));
    doc.setValue(key, RegValue::string("", u"default value"));
    doc.setValue(key, RegValue::string("Expand", u"%TEMP%\\x", RegType::ExpandSz));
    doc.setValue(key, RegValue::dword("Number", 0x80000000u));
    // 300 bytes are too many for one line of hex, so the list has to be wrapped and joined again.
    doc.setValue(key, RegValue{"Long", RegType::Binary, QByteArray(300, '\xAB')});
    doc.setValue(key, RegValue{"Empty", RegType::Binary, {}});
    // Three bytes are one and a half UTF-16 units. Going through text would lose the last byte, so
    // the data must survive as raw bytes. The length is given because the literal has a NUL
    // inside.
    doc.setValue(key, RegValue{"Odd", RegType::Sz, QByteArray("\x41\x00\x42", 3)});
    doc.setValue("HKEY_CURRENT_USER\\SOFTWARE\\Second", RegValue::string("Emoji", u"📷 ü"));

    const auto back = parseRegDocument(serializeRegDocument(doc));
    ASSERT_TRUE(back);
    // The loops index `back` by the counts of `doc`, so differing counts must end the test here.
    // Keys and values are compared by position, which also demands that their order is kept.
    ASSERT_EQ(back->keys().size(), doc.keys().size());
    for (size_t k = 0; k < doc.keys().size(); ++k) {
        ASSERT_EQ(back->keys()[k].values.size(), doc.keys()[k].values.size());
        for (size_t v = 0; v < doc.keys()[k].values.size(); ++v) {
            const RegValue& want = doc.keys()[k].values[v];
            const RegValue& got = back->keys()[k].values[v];
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.type, want.type) << qPrintable(want.name);
            EXPECT_EQ(got.data, want.data) << qPrintable(want.name);
        }
    }
}

TEST(SettingsStoreTest, AFileThatIsNotTextOrLacksTheHeaderReadsEmptyAndIsNeverOverwritten) {
    // Each text sets Language to 2, so a reader that accepted it would be caught by the 0 expected
    // below. The faults are another header, no header, a line before the header that is no
    // comment, bytes that are not UTF-8, a doubled mark and an odd number of UTF-16 bytes.
    const QByteArray broken[] = {
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:"
        "00000002\n",
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:00000002\n",
        "my settings\nWindows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:00000002\n",
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "\"Language\"=dword:00000002\n\"LastDir\"=\"\xff\xfe\"\n",
        // A second byte-order mark stands before the header.
        "\xEF\xBB\xBF\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"Language\"=dword:00000002\n",
        // Half a character at the end would be lost on writing.
        utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\r\n"
                  "\"Language\"=dword:00000002\r\n") +
            'x',
    };
    for (const QByteArray& text : broken) {
        TestHome home;
        home.writeStore(text, false);
        EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 0) << text.constData();
        EXPECT_FALSE(RegValueExists(kUser, kKey, "Language")) << text.constData();
        WriteRegBool(kUser, kKey, "SalvettaWindow", true);
        WriteRegString(kUser, kKey, "LastDir", "/x/");
        // Both writes are dropped without an error and the file keeps its bytes, so a file that
        // merely looks foreign is not lost.
        EXPECT_EQ(home.readStore(), text);
    }
}

TEST(SettingsStoreTest, AHandEditedStoreIsReadAndWrittenKeepingEveryOtherLineByteForByte) {
    TestHome home;
    home.writeStore(
        "; Tessoral settings, edited by hand\n"
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "; photo folders\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
        "  \"Language\" = dword:00000002   \n"
        "\"LastDir\"=nonsense\n"
        "this line means nothing here\n"
        "\"SalvettaWindow\"\t=\tdword:00000001\n"
        "\t; the end\n"
        "\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
        "\"Keep\" = \"me\"\n",
        false);

    // Blanks around the name, the equals sign and the data do not matter for reading, nor does the
    // comment above the header.
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 2);
    EXPECT_TRUE(ReadRegBool(kUser, kKey, "SalvettaWindow"));
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), QString());
    EXPECT_FALSE(RegValueExists(kUser, kKey, "LastDir")) << "a line that does not read is no value";

    // These four writes cover the places a value can go. LastDir takes over the line that did not
    // read, PurgaloWindow goes below the last value of its key but above the closing comment,
    // SalvettaWindow is rewritten without its tabs, and the missing key Third is added at the end
    // after a blank line.
    WriteRegString(kUser, kKey, "LastDir", "/new/");
    WriteRegBool(kUser, kKey, "PurgaloWindow", true);
    WriteRegBool(kUser, kKey, "SalvettaWindow", false);
    WriteRegString(kUser, "SOFTWARE\\Third", "X", "y");

    EXPECT_EQ(home.readStore(),
              "; Tessoral settings, edited by hand\n"
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "; photo folders\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
              "  \"Language\" = dword:00000002   \n"
              "\"LastDir\"=\"/new/\"\n"
              "this line means nothing here\n"
              "\"SalvettaWindow\"=dword:00000000\n"
              "\"PurgaloWindow\"=dword:00000001\n"
              "\t; the end\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
              "\"Keep\" = \"me\"\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Third]\n"
              "\"X\"=\"y\"\n");
    // Language and Keep were never written here, so their odd spacing is still in the file and
    // must still read.
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 2);
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/new/");
    EXPECT_FALSE(ReadRegBool(kUser, kKey, "SalvettaWindow"));
    EXPECT_TRUE(ReadRegBool(kUser, kKey, "PurgaloWindow"));
    EXPECT_EQ(ReadRegString(kUser, "SOFTWARE\\Other", "Keep"), "me");
}

// A macro because the cases below join it to other literals at compile time, which a constant
// could not do. It is undefined again after the table.
#define TESSORAL_KEY "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"

// One kind of hand-edited file, before and after a single write. An empty `lastDir` means that the
// line gives no value and the read falls back to its default.
struct HandEdit {
    const char* what;
    const char* stored;   // the file after its header and a blank line
    const char* lastDir;  // what LastDir reads
    const char* written;  // the file, after the same two lines, once LastDir is set to "/w/"
};

// Names a failing case by its description, not by the struct's bytes.
void PrintTo(const HandEdit& c, std::ostream* os) {
    *os << c.what;
}

class SettingsStoreHandEditTest : public testing::TestWithParam<HandEdit> {};

// The first read must precede the write, which replaces what it looks at. The file is compared
// whole, so a change to any other line fails too.
TEST_P(SettingsStoreHandEditTest, ReadsWhatItCanAndWritesOnlyTheValueLine) {
    const HandEdit& c = GetParam();
    TestHome home;
    home.writeStore(c.stored);
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), QString::fromUtf8(c.lastDir));
    WriteRegString(kUser, kKey, "LastDir", "/w/");
    EXPECT_EQ(home.readStore(), "Windows Registry Editor Version 5.00\n\n" + QByteArray(c.written));
    // Shows that the write went to the line that counts. With a value named twice the later line
    // wins, so rewriting the first would still read "/b/".
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/w/");
}

// The rules in these cases: a write replaces the value's own line, even one whose data does not
// read, and puts the caller's spelling in place of "lastdir". Without such a line it goes below
// the key's last value, in the last place where the key is written, so below "Z" and above ";
// next". Lines before the first key, under a deleted key or under an unreadable key line belong to
// no key; they are neither read nor touched.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsStoreHandEditTest,
    testing::Values(
        HandEdit{"blanks around the equals sign and the value",
                 TESSORAL_KEY "  \"LastDir\" =\t\"/a/\"  \n\"Language\"=dword:00000002\n", "/a/",
                 TESSORAL_KEY "\"LastDir\"=\"/w/\"\n\"Language\"=dword:00000002\n"},
        HandEdit{"comments", TESSORAL_KEY "; folders\n\t; more\n\"LastDir\"=\"/a/\"\n;end\n", "/a/",
                 TESSORAL_KEY "; folders\n\t; more\n\"LastDir\"=\"/w/\"\n;end\n"},
        HandEdit{"data that does not read",
                 TESSORAL_KEY "\"LastDir\"=dword:0000000g\n\"Language\"=dword:00000002\n", "",
                 TESSORAL_KEY "\"LastDir\"=\"/w/\"\n\"Language\"=dword:00000002\n"},
        HandEdit{"an unterminated string", TESSORAL_KEY "\"LastDir\"=\"/a/\n", "",
                 TESSORAL_KEY "\"LastDir\"=\"/w/\"\n"},
        HandEdit{"a deletion", TESSORAL_KEY "\"LastDir\"=-\n", "",
                 TESSORAL_KEY "\"LastDir\"=\"/w/\"\n"},
        HandEdit{"a hex list whose next line does not continue it",
                 TESSORAL_KEY "\"Blob\"=hex:01,\\\n\"LastDir\"=\"/a/\"\n\"End\"=hex:02,\\\n", "/a/",
                 TESSORAL_KEY "\"Blob\"=hex:01,\\\n\"LastDir\"=\"/w/\"\n\"End\"=hex:02,\\\n"},
        HandEdit{"a line in no known form",
                 TESSORAL_KEY "LastDir=/a/\n\"Language\"=dword:00000002\n", "",
                 TESSORAL_KEY "LastDir=/a/\n\"Language\"=dword:00000002\n\"LastDir\"=\"/w/\"\n"},
        HandEdit{"a value before the first key",
                 "\"LastDir\"=\"/a/\"\n" TESSORAL_KEY "\"Language\"=dword:00000002\n", "",
                 "\"LastDir\"=\"/a/\"\n" TESSORAL_KEY
                 "\"Language\"=dword:00000002\n\"LastDir\"=\"/w/\"\n"},
        HandEdit{"values under a deleted key",
                 "[-HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"LastDir\"=\"/a/\"\n", "",
                 "[-HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n\"LastDir\"=\"/a/\"\n"
                 "\n" TESSORAL_KEY "\"LastDir\"=\"/w/\"\n"},
        HandEdit{
            "values under a key line that does not read",
            TESSORAL_KEY "\"Language\"=dword:00000002\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik] ; parent\n\"LastDir\"=\"/a/\"\n",
            "",
            TESSORAL_KEY "\"Language\"=dword:00000002\n\"LastDir\"=\"/w/\"\n"
                         "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik] ; parent\n\"LastDir\"=\"/a/\"\n"},
        HandEdit{"a value named twice", TESSORAL_KEY "\"LastDir\"=\"/a/\"\n\"lastdir\"=\"/b/\"\n",
                 "/b/", TESSORAL_KEY "\"LastDir\"=\"/a/\"\n\"LastDir\"=\"/w/\"\n"},
        HandEdit{"a key written in two places",
                 TESSORAL_KEY "\"Language\"=dword:00000002\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
                              "\"X\"=\"y\"\n" TESSORAL_KEY "\"Z\"=\"z\"\n\n; next\n",
                 "",
                 TESSORAL_KEY "\"Language\"=dword:00000002\n[HKEY_CURRENT_USER\\SOFTWARE\\Other]\n"
                              "\"X\"=\"y\"\n" TESSORAL_KEY
                              "\"Z\"=\"z\"\n\"LastDir\"=\"/w/\"\n\n; next\n"},
        HandEdit{"a key with no value yet", TESSORAL_KEY "\n; c\n", "",
                 TESSORAL_KEY "\"LastDir\"=\"/w/\"\n\n; c\n"},
        HandEdit{"a last line without a break", TESSORAL_KEY "\"Language\"=dword:00000002", "",
                 TESSORAL_KEY "\"Language\"=dword:00000002\n\"LastDir\"=\"/w/\"\n"}));

#undef TESSORAL_KEY

// Comments are the only text that may stand without a header and still be written to. Any other
// line there would make the file foreign, and it would be left alone.
TEST(SettingsStoreTest, AStoreOfCommentsAloneGainsTheHeaderBelowThem) {
    TestHome home;
    home.writeStore("; nothing yet\n", false);
    WriteRegBool(kUser, kKey, "SalvettaWindow", true);
    EXPECT_EQ(home.readStore(),
              "; nothing yet\n"
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"
              "\"SalvettaWindow\"=dword:00000001\n");
    EXPECT_TRUE(ReadRegBool(kUser, kKey, "SalvettaWindow"));
}

TEST(SettingsStoreTest, ReadsRegeditsOwnUtf16ExportAndWritesItBackInKind) {
    TestHome home;
    const QString exported =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\r\n"
        "\"Language\"=dword:00000004\r\n"
        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
        "  16\r\n\r\n";
    home.writeStore(utf16File(exported), false);
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 4);
    WriteRegString(kUser, kKey, "LastDir", "/a/");
    EXPECT_EQ(ReadRegInteger(kUser, kKey, "Language"), 4);
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/a/");
    // The new line goes after the whole Blob, whose list runs over two lines, and before the
    // closing blank line. The byte-order mark, the UTF-16 and the CRLF line ends all stay.
    EXPECT_EQ(home.readStore(),
              utf16File("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\r\n"
                        "\"Language\"=dword:00000004\r\n"
                        "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,"
                        "0f,10,11,12,13,14,15,\\\r\n"
                        "  16\r\n"
                        "\"LastDir\"=\"/a/\"\r\n\r\n"));

    // A text with a line break goes in hex, wrapped over lines that must break as the file does.
    const QString note = "first line\n" + QString(40, 'x');
    // 51 characters are at least 102 bytes in hex, enough for several lines.
    WriteRegString(kUser, kKey, "Note", note);
    EXPECT_EQ(ReadRegString(kUser, kKey, "Note"), note);
    const QByteArray bytes = home.readStore();
    // Has to hold before the next step, which skips these two bytes and counts one unit less for
    // them.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const QString text(reinterpret_cast<const QChar*>(bytes.constData() + 2), bytes.size() / 2 - 1);
    EXPECT_GE(text.count(QStringLiteral("\r\n")), 8 + 3) << "eight lines before, three or more now";
    // Every CRLF contains one line feed, so equal counts mean that no line feed stands alone.
    EXPECT_EQ(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n")));
}

TEST(SettingsStoreTest, AStoreWeCannotWriteIsReadButNeitherChangedNorSaidToHoldValues) {
    struct Case {
        const char* what;
        QFile::Permissions file;
        QFile::Permissions folder;
    };
    // The folder needs the execute bit as well, without which the files in it cannot be reached.
    const auto rw = QFile::ReadOwner | QFile::WriteOwner;
    const auto rwx = rw | QFile::ExeOwner;
    // In the second case the file itself may be written, but nothing new can be made beside it.
    // That alone must be enough for the store to count as not writable.
    const Case cases[] = {
        {"read-only file", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, rwx},
        {"read-only folder", rw,
         QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther},
    };
    for (const Case& c : cases) {
        TestHome home;
        const QByteArray text = "Windows Registry Editor Version 5.00\n\n" +
                                programKey("\"SalvettaWindow\"=dword:00000001\n");
        home.writeStore(text, false);
        // The modes are set only after the store is written, as they would stop writeStore as
        // well.
        ASSERT_TRUE(QFile::setPermissions(home.storePath(), c.file));
        ASSERT_TRUE(QFile::setPermissions(home.configDir() + "/Brovik", c.folder));

        EXPECT_TRUE(ReadRegBool(kUser, kKey, "SalvettaWindow")) << c.what;
        // The answer is false although the read just above found the value: existence is only
        // reported for a store that can also be written.
        EXPECT_FALSE(RegValueExists(kUser, kKey, "SalvettaWindow")) << c.what;
        // Tries to turn true into false, so a write that got through would show both in the bytes
        // and in the value read back. The refusal raises no error.
        WriteRegBool(kUser, kKey, "SalvettaWindow", false);
        EXPECT_EQ(home.readStore(), text) << c.what;
        EXPECT_TRUE(ReadRegBool(kUser, kKey, "SalvettaWindow")) << c.what;
    }
}

TEST(SettingsStoreTest, ASymbolicLinkToTheStoreStaysALink) {
    TestHome home;
    // The header alone makes this a valid store, so the write is accepted and has to land in this
    // file.
    home.writeFile("dotfiles/Tessoral.reg", "Windows Registry Editor Version 5.00\n");
    // Making a link does not make its parent folders, so the folder comes first.
    QDir().mkpath(home.configDir() + "/Brovik");
    ASSERT_TRUE(QFile::link(home.path() + "/dotfiles/Tessoral.reg", home.storePath()));

    WriteRegString(kUser, kKey, "LastDir", "/p/");

    // Both halves count: putting a new file in place of the link would keep the value but cut the
    // tie to the dotfiles folder, where the last check looks.
    EXPECT_TRUE(QFileInfo(home.storePath()).isSymLink());
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/p/");
    EXPECT_TRUE(
        test::readFile(home.path() + "/dotfiles/Tessoral.reg").contains("\"LastDir\"=\"/p/\""));
}

// A write has to read the file, change it and put it back. If two processes did that at once, the
// later would wipe out the value of the earlier. Real processes are used because a lock known only
// inside one process would not help here.
TEST(SettingsStoreTest, WritersInSeveralProcessesLoseNoValue) {
    TestHome home;
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child has its parent's environment and so writes to the same store. It leaves by
        // _exit, which runs no destructors, so it neither cleans up the shared home nor goes on
        // with the tests.
        if (pid == 0) {
            for (int i = 0; i < kValuesEach; ++i)
                WriteRegString(kUser, kKey, QStringLiteral("W%1_%2").arg(w).arg(i), "x");
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All children must be done before the store is read. Checking WIFEXITED first tells a child
    // killed by a signal from one that ended with status 0.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 writers with 15 values each make 60 names, and a single lost update leaves one of them
    // empty.
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesEach; ++i)
            EXPECT_EQ(ReadRegString(kUser, kKey, QStringLiteral("W%1_%2").arg(w).arg(i)), "x");
    }
}

TEST(SettingsStoreTest, StorePathFollowsTheXdgConfigFolder) {
    // Set for the whole test as the base of the fallback path. The block below ends the first
    // XDG_CONFIG_HOME before the loop sets its own.
    const ScopedEnv home("HOME", "/home/ann");
    {
        const ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        EXPECT_EQ(SettingsStore::userStorePath(), "/cfg/Brovik/Tessoral.reg");
    }
    // The XDG rules treat an empty variable as unset and ignore a relative path, so both lead to
    // .config under HOME.
    for (const char* ignored : {"", "relative/cfg"}) {
        const ScopedEnv config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(SettingsStore::userStorePath(), "/home/ann/.config/Brovik/Tessoral.reg");
    }
}

TEST(SettingsStoreTest, KeysOpenThroughTheirParentsAndIgnoreLetterCase) {
    TestHome home;
    home.writeStore("[hkey_current_user\\software\\brovik\\tessoral]\n\"LastDir\"=\"/d/\"\n");
    EXPECT_EQ(ReadRegString(kUser, kKey, "LastDir"), "/d/");
    // The file has no line for this parent; it exists because a key below it does. "Brov" is the
    // start of the same text but not a whole part between backslashes, so it must not open.
    EXPECT_TRUE(SettingsStore::forUser().openKey("HKEY_CURRENT_USER\\SOFTWARE\\Brovik",
                                                 SettingsStore::Access::ReadOnly));
    EXPECT_FALSE(SettingsStore::forUser().openKey("HKEY_CURRENT_USER\\SOFTWARE\\Brov",
                                                  SettingsStore::Access::ReadOnly));
}

}  // namespace
}  // namespace tessoral
