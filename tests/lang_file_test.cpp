/*
 * Checks how texts are found in language files, which hold `key=value` lines under `[section]`
 * headings, and what comes back when a text is not there. Small files written as bytes go through
 * LanguageFile::fromBytes, and each lookup passes a default that shows whether it found anything.
 * Other tests cover input that yields no texts at all and the numbers that choose a language. The
 * last one reads the four shipped files and looks up every entry of one table in each. The tests
 * share only constant tables, so they can run in any order.
 */
#include "core/language/lang_file.h"

#include <tuple>

#include <QDir>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessoral {
namespace {

// One rule of the format per case: `file` is parsed whole, then a single section and key are
// looked up in it.
struct Lookup {
    // Names the rule, and the test's own name is made from it. Two cases must therefore differ in
    // more than blanks or punctuation, or their test names would collide.
    const char* what;
    // Bytes that carry their own length, not a C string, because one case has a NUL in the middle
    // that the parser must get to see.
    QByteArray file;
    const char* section;
    const char* key;
    // An empty string is an expectation of its own and differs from nullptr: `Folder=` must give
    // the empty text, while a missing `Folder` gives the default.
    const char* expected;  // nullptr: the default
};

class LangFileLookupTest : public testing::TestWithParam<Lookup> {};

TEST_P(LangFileLookupTest, FindsTheFirstMatchOrTheDefault) {
    const Lookup& c = GetParam();
    const LanguageFile file = LanguageFile::fromBytes(c.file);
    // No case has "<default>" as a value in its file, so getting it back means that the lookup
    // found nothing. An empty default could not be told from an empty value.
    const QString got =
        file.text(QString::fromUtf8(c.section), QString::fromUtf8(c.key), "<default>");
    EXPECT_EQ(got, c.expected ? QString::fromUtf8(c.expected) : QString("<default>"));
}

// Several cases hold a decoy that a looser parser would return. `Folder=X` stands above any
// section, in a second [Sign], behind a semicolon or after a NUL, and each time the default must
// win. Of `Folder=one` and `FOLDER=two` both match, as letter case is ignored, and the first
// counts. Only the first equals sign splits a line, so `Folder=a;b=c` gives "a;b=c". The NUL case
// passes its length, 7 + 4 + 1 + 9 = 21 bytes, because a QByteArray made from a bare literal would
// stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Rules, LangFileLookupTest,
    testing::Values(
        Lookup{"plain", "[Sign]\nFolder=Cartella\n", "Sign", "Folder", "Cartella"},
        Lookup{"letter case ignored", "[sign]\nfolder=Cartella\n", "Sign", "Folder", "Cartella"},
        Lookup{"blanks and tabs trimmed", "  [ Sign ]  \n \t Folder \t=\t Cartella  \t\n", "Sign",
               "Folder", "Cartella"},
        Lookup{"empty value is not the default", "[Sign]\nFolder=\n", "Sign", "Folder", ""},
        Lookup{"entry above the first section", "Folder=X\n[Sign]\n", "Sign", "Folder", nullptr},
        Lookup{"only the first section of a name", "[Sign]\nA=1\n[Sign]\nFolder=X\n", "Sign",
               "Folder", nullptr},
        Lookup{"first of two keys", "[Sign]\nFolder=one\nFOLDER=two\n", "Sign", "Folder", "one"},
        Lookup{"semicolon and equals in a value", "[Sign]\nFolder=a;b=c\n", "Sign", "Folder",
               "a;b=c"},
        Lookup{"quotes kept", "[Sign]\nFolder=\"Q\"\n", "Sign", "Folder", "\"Q\""},
        Lookup{"comment line", "[Sign]\n;Folder=X\n", "Sign", "Folder", nullptr},
        Lookup{"comment after blanks", "[Sign]\n   ;Folder=X\n", "Sign", "Folder", nullptr},
        Lookup{"line without equals never matches", "[Sign]\nFolder\n", "Sign", "Folder", nullptr},
        Lookup{"byte-order mark skipped", "\xEF\xBB\xBF[Sign]\nFolder=B\n", "Sign", "Folder", "B"},
        Lookup{"CR LF lines", "[Sign]\r\nFolder=B\r\nSize=S\r\n", "Sign", "Size", "S"},
        Lookup{"lone CR lines", "[Sign]\rFolder=B\rSize=S\r", "Sign", "Size", "S"},
        Lookup{"NUL ends the text", QByteArray("[Sign]\nA=1\n\0Folder=X\n", 21), "Sign", "Folder",
               nullptr},
        Lookup{"missing section", "[Buttons]\nFolder=X\n", "Sign", "Folder", nullptr},
        Lookup{"non-ASCII text", "[Buttons]\nClose=Schließen\n", "Buttons", "Close", "Schließen"},
        Lookup{"non-ASCII case folding", "[ÜBER]\nKEY=v\n", "über", "key", "v"}),
    [](const testing::TestParamInfo<Lookup>& info) {
        // GoogleTest takes only letters, digits and underscores in the name of a parameterised
        // test, so "CR LF lines" becomes "CR_LF_lines" and "byte-order mark skipped" becomes
        // "byte_order_mark_skipped".
        std::string name = info.param.what;
        // The cast matters for bytes above 127: std::isalnum is undefined for a negative value,
        // which a plain char may hold.
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(LangFileTest, AFileSavedAsUtf16GivesEveryDefault) {
    // The byte-order mark is put in front by hand, as an editor would write it when saving in this
    // encoding.
    const QString text = QChar(0xFEFF) + QString("[Sign]\r\nFolder=Cartella\r\n");
    // Copies the string's 16-bit units as raw bytes in the machine's own order: 26 units, the mark
    // included, make 52 bytes. The length has to be given, since each ASCII character brings a
    // zero byte with it and a bare pointer would end at the first of them.
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const LanguageFile file = LanguageFile::fromBytes(utf16);
    // Stronger than a single lookup that misses: nothing at all may have been taken from the
    // bytes, so no text can come out garbled.
    EXPECT_TRUE(file.isEmpty());
    // The section and key do stand in the file, as UTF-16, with the value "Cartella"; the default
    // must come back all the same.
    EXPECT_EQ(file.text(u"Sign", u"Folder", "Folder / Files"), "Folder / Files");
}

TEST(LangFileTest, AMissingFileGivesEveryDefault) {
    // A path that cannot be opened is no error for the caller: it gets an object it can use, and
    // every lookup in it falls back to the built-in text.
    const LanguageFile file = LanguageFile::fromPath("/nonexistent/Languages/English.lng");
    EXPECT_TRUE(file.isEmpty());
    EXPECT_EQ(file.text(u"Sign", u"Folder", "Folder / Files"), "Folder / Files");
}

TEST(LangFileTest, LanguageNumbersChooseTheirFilesAndQtsOwnTexts) {
    // Numbers 1 to 4 each have a language. The others, 0 just below, 7 above and -2 as a negative,
    // must fall back to English, so a damaged stored number still gives a readable program.
    const std::tuple<int, const char*, const char*> cases[] = {
        {1, "English.lng", "en"}, {2, "Italiano.lng", "it"}, {3, "French.lng", "fr"},
        {4, "German.lng", "de"},  {0, "English.lng", "en"},  {7, "English.lng", "en"},
        {-2, "English.lng", "en"}};
    // The file name and the code are checked side by side, because they have to agree: with
    // Italiano.lng and "en" the program's texts and Qt's own would be in two languages. The number
    // is added to the message, as it alone tells which case failed.
    for (const auto& [index, name, code] : cases) {
        EXPECT_EQ(languageFileName(index), QString::fromLatin1(name)) << index;
        EXPECT_EQ(languageCode(index), QString::fromLatin1(code)) << index;
    }
}

// Every text the program looks up, with its built-in default.
struct Text {
    // Section and key are plain ASCII in every entry, so they can be read as Latin-1 below; the
    // English text may hold other characters.
    const char* section;
    const char* key;
    // Compared with English.lng only. For the entry with nullptr the files must still hold some
    // text, but its wording is free.
    const char* english;  // nullptr where the wording is ours to choose
};

// Kept by hand, so a new text in the program needs an entry here and a line in all four language
// files; without the entry nothing in this test would notice a file that lacks it. The same key
// may stand in several sections with different words: "DateTaken" is "Date taken" under Sign and
// "Date taken (else the file date)" under Options. Marks such as %1 belong to the text and must
// match in English.lng.
const Text kTexts[] = {
    {"Sign", "Subfolders", "Subfolders"},
    {"Options", "DateFormat", "Date format"},
    {"Options", "FormatShort", "Short"},
    {"Options", "FormatLong", "Long"},
    {"Options", "FormatIso", "ISO 8601"},
    {"Options", "FormatOwn", "Your own (dd.MM.yyyy HH:mm)"},
    {"Options", "DatePattern", "Date pattern"},
    {"Options", "DateSample", "Sample"},
    {"Options", "Fields", "Fields for your text:"},
    {"Options", "Output", "Signed photos"},
    {"Options", "Replace", "Replace the photo"},
    {"Options", "CopyToFolder", "Save a signed copy in folder:"},
    {"Options", "CopyWithSuffix", "Save a signed copy beside it, with a suffix:"},
    {"Options", "OutputFolder", "Folder for signed copies"},
    {"Options", "Suffix", "Suffix"},
    {"Sign", "Message3Folder",
     "Save signed copies of the photos in %1? The photos stay as they are."},
    {"Sign", "Message3Suffix",
     "Save signed copies beside the photos, their names ending in \"%1\"? The photos stay as they "
     "are."},
    {"Sign", "CopiesThere", "Signed copies are there already. Replace them?"},
    {"Run", "CopiesLeft1", "%1 photo that is a signed copy itself was not copied again."},
    {"Run", "CopiesLeft", "%1 photos that are signed copies themselves were not copied again."},
    {"Errors", "CannotMakeFolder", "Cannot make the folder: %1."},
    {"Errors", "CopiesInOwnFolder",
     "Signed copies cannot go into the folder the photos are in: they would replace them."},
    {"Errors", "ChooseOtherFolder", "Choose another folder for the copies in Options."},
    {"About", "About", "About"},
    {"About", "Copyright", nullptr},
    {"About", "Version", "Version:"},
    {"About", "Homepage", "Homepage:"},
    {"About", "Support", "Support:"},
    {"About", "Message1", "Visit to homepage"},
    {"About", "Message2", "Send letter to support"},
    {"Buttons", "Help", "Help"},
    {"Buttons", "Minimize", "Minimize"},
    {"Buttons", "Close", "Close"},
    {"Buttons", "Sign", "Sign"},
    {"Buttons", "CheckOn", "Check on"},
    {"Buttons", "CheckOff", "Check off"},
    {"Buttons", "OK", "OK"},
    {"Buttons", "Yes", "Yes"},
    {"Buttons", "No", "No"},
    {"Buttons", "Cancel", "Cancel"},
    {"Sign", "Folder", "Folder / Files"},
    {"Sign", "Folder2", "Specify folder"},
    {"Sign", "NoPreview", "You have nothing to view"},
    {"Sign", "Preview", "Preview"},
    {"Sign", "Options", "Options"},
    {"Sign", "Signature", "Signature"},
    {"Sign", "Date", "File date"},
    {"Sign", "DateTaken", "Date taken"},
    {"Sign", "Text", "Your text"},
    {"Sign", "Font", "Font"},
    {"Sign", "Size", "Size"},
    {"Sign", "SizePercent", "Size %"},
    {"Sign", "Color", "Change color"},
    {"Sign", "Created", "created"},
    {"Sign", "Message1", "Please select files!"},
    {"Sign", "Message2", "Please enter text!"},
    {"Sign", "Message3", "Are you sure to rewrite files with your text?"},
    {"Sign", "Message5", "Done!"},
    {"Messages", "Information", "Information"},
    {"Messages", "Confirmation", "Confirmation"},
    {"Messages", "HelpNotFound", "Help file not found!"},
    {"Messages", "HelpUnreadable", "The help file is damaged or cannot be read!"},
    {"Help", "Title", "Tessoral Help"},
    {"Help", "Contents", "Contents"},
    {"Help", "Search", "Search"},
    {"Help", "Back", "Back"},
    {"Help", "Forward", "Forward"},
    {"Help", "NoMatch", "No page holds all these words."},
    {"Help", "Results", "Search results"},
    {"Access", "Folder", "Folder"},
    {"Access", "Files", "Photos"},
    {"Access", "TopLeft", "Top left"},
    {"Access", "TopCenter", "Top center"},
    {"Access", "TopRight", "Top right"},
    {"Access", "BottomLeft", "Bottom left"},
    {"Access", "BottomCenter", "Bottom center"},
    {"Access", "BottomRight", "Bottom right"},
    {"Access", "Progress", "Progress"},
    {"Messages", "FolderUnreadable", "This folder cannot be opened: %1"},
    {"Messages", "Completed",
     "Tessoral was stopped while it rewrote these photos. It has now finished them:"},
    {"Messages", "LeftAsTheyWere",
     "Tessoral was stopped before it rewrote these photos, or they have changed since. They were "
     "left as they are, unsigned:"},
    {"Messages", "KeptAside",
     "Tessoral was stopped while it rewrote these photos, and they have been changed or removed "
     "since. They were left as they are, and their signed pictures kept as files of their own:"},
    {"Messages", "KeptAs", "%1: kept as %2"},
    {"Run", "Busy", "Another run is signing the photos in this folder."},
    {"Run", "NothingChanged", "Nothing was changed."},
    {"Run", "WaitForIt", "Wait until it ends, then sign again."},
    {"Run", "Changed", "The photo has changed since the folder was read, and the run ends here."},
    {"Run", "PassedOver", "%1 other names of photos signed in this run were passed over."},
    {"Run", "PassedOver1", "%1 other name of a photo signed in this run was passed over."},
    {"Run", "ExtendedXmp", "extended XMP"},
    {"Run", "LeftOut",
     "%1 photos were signed without part of their information, which was damaged or too large: "
     "%2."},
    {"Run", "LeftOut1",
     "%1 photo was signed without part of its information, which was damaged or too large: %2."},
    {"Run", "IndexLeftOut",
     "%1 photos were signed without their multi-picture index (MPF), which could not be made to "
     "point at their other pictures again; these still follow the picture, and the originals were "
     "kept in the Trash:"},
    {"Run", "IndexLeftOut1",
     "%1 photo was signed without its multi-picture index (MPF), which could not be made to point "
     "at its other pictures again; they still follow the picture, and the original was kept in "
     "the Trash:"},
    {"Run", "IndexLeftOutCopies",
     "%1 photos were copied without their multi-picture index (MPF), which could not be made to "
     "point at their other pictures again; the originals were left as they were:"},
    {"Run", "IndexLeftOutCopies1",
     "%1 photo was copied without its multi-picture index (MPF), which could not be made to point "
     "at its other pictures again; the original was left as it was:"},
    {"Run", "SidecarsLeft",
     "%1 sidecar files were left as they were, as they could not be read or written:"},
    {"Run", "SidecarsLeft1",
     "%1 sidecar file was left as it was, as it could not be read or written:"},
    {"Run", "FellBack",
     "%1 photos could not keep their quality and were saved in full at quality 90: %2."},
    {"Run", "FellBack1",
     "%1 photo could not keep its quality and was saved in full at quality 90: %2."},
    {"Run", "FallbackArithmetic", "arithmetic coding"},
    {"Run", "FallbackPrecision", "12-bit or lossless coding"},
    {"Run", "FallbackColour", "CMYK or YCCK colours"},
    {"Run", "FallbackLarge", "text covering more than a third of the photo"},
    {"Salvetta", "Message1", "Are you need to recover deleted files from a flash drive?"},
    {"Salvetta", "Message2",
     "Try Salvetta - software to recover deleted jpg-files from any type of digital photo cameras "
     "and flash drives (mmc,sd,xd,flash card,etc)."},
    {"Salvetta", "Message3", "Download Salvetta now!"},
    {"Salvetta", "Message4", "Do not show this window again"},
    {"Purgalo", "Message1", "Are you need a way to keep your private data private?"},
    {"Purgalo", "Message2",
     "If you wipe already deleted files with Purgalo, they cant be restored by any recovery "
     "tools. In addition Purgalo easily recover deleted data from your PC."},
    {"Purgalo", "Message3", "Download Purgalo now!"},
    {"Options", "Title", "Options"},
    {"Options", "Date", "Date to stamp"},
    {"Options", "FileDate", "File date"},
    {"Options", "DateTaken", "Date taken (else the file date)"},
    {"Options", "Outline", "Outline the text"},
    {"Options", "RelativeSize", "Size relative to the photo (%)"},
    {"Options", "Margin", "Margin (% of the text height)"},
    {"Options", "RemoveLocation", "Remove location (GPS data)"},
    {"Options", "RemoveLocationTip",
     "Removes the GPS coordinates from the Exif and XMP data of the signed photos and from their "
     ".xmp sidecar files. Place names (city, sublocation) stay."},
    {"Options", "KeepFileDate", "Keep the original file dates"},
    {"Options", "KeepInTrash", "Keep originals in the Trash"},
    {"Options", "KeepQuality", "Keep the photo's quality (re-encode only where the text is)"},
    {"Errors", "Title", "Error"},
    {"Errors", "CannotOpen", "Cannot open file: %1."},
    {"Errors", "CannotCreate", "Cannot create file: %1."},
    {"Errors", "CannotFinish", "Cannot finish writing file: %1."},
    {"Errors", "NoReadPermission", "you have no permission to read it"},
    {"Errors", "NoWritePermission", "you have no permission to write to it or to its folder"},
    {"Errors", "ReadOnlyDisk", "the disk is read-only"},
    {"Errors", "DiskFull", "the disk is full"},
    {"Errors", "QuotaFull", "your disk quota is used up"},
    {"Errors", "NotThere", "it is no longer there"},
    {"Errors", "IsFolder", "it is a folder"},
    {"Errors", "DiskFault", "the disk reported a fault"},
    {"Errors", "ChangedMeanwhile", "another program has changed it since it was read"},
    {"Errors", "ChooseFolder", "Choose a folder you can write to."},
    {"Errors", "MakeRoom", "Make room on the disk, then sign again."},
    {"Errors", "CheckDisk", "Check the disk and its connection."},
    {"Errors", "ReadAgain", "Read the folder again, then sign again."},
    {"Errors", "LeftUnchanged", "The photo is left unchanged."},
    {"Errors", "CompletedAtNextStart",
     "The photo is being rewritten: it will be completed at the next start."},
    {"Errors", "NotJpeg", "This is not a JPEG file."},
    {"Errors", "EmptyFile", "The file is empty."},
    {"Errors", "Unreadable",
     "The photo cannot be read: it is damaged, or of a kind this program does not know."},
    {"Errors", "Damaged", "The photo is damaged: %1."},
    {"Errors", "EndsEarly", "its data ends early"},
    {"Errors", "BadCode", "its data holds an invalid code"},
    {"Errors", "PartMissing", "part of its data is missing"},
    {"Errors", "TooLarge", "The photo is too large (%1 × %2 pixels)."},
    {"Errors", "TooManyScans", "The photo has too many scans (more than %1)."},
    {"Errors", "TooManyScansForSize", "The photo has too many scans for its size."},
    {"Errors", "NoMemory", "There is not enough memory to finish this action."},
    {"Errors", "NoMemoryForPhoto", "There is not enough memory for this photo."},
    {"Errors", "NoMemoryForSize", "There is not enough memory for a photo of %1 × %2 pixels."},
    {"Errors", "NoMemoryToEncode", "There is not enough memory to encode the photo."},
    {"Errors", "CannotUseTrash", "Cannot use the Trash \"%1\": %2."},
    {"Errors", "TrashNothingChanged", "The originals cannot be kept: no photo has been changed."},
};

TEST(ShippedLanguageFilesTest, EachFileTranslatesEveryText) {
    // The folder comes from a macro set by the build. It must expand to a string literal, as
    // QStringLiteral takes nothing else.
    const QDir dir(QStringLiteral(TESSORAL_LANGUAGES_DIR));
    // The same four names that languageFileName gives for the numbers 1 to 4. A further language
    // has to be added here too, or its file is not looked at.
    for (const char* name : {"English.lng", "Italiano.lng", "French.lng", "German.lng"}) {
        const QByteArray bytes = test::readFile(dir.filePath(QString::fromLatin1(name)));
        // Ends the whole test, the remaining files included. Going on with no bytes would report
        // every entry of the table as missing and hide the one real cause.
        ASSERT_FALSE(bytes.isEmpty()) << name;
        QStringDecoder strict(QStringDecoder::Utf8);
        strict.decode(bytes);
        EXPECT_FALSE(strict.hasError()) << name << " is not UTF-8";

        // Parsed from the bytes already read, by the same rules as the small files above: a
        // heading that appears twice, for instance, leaves the keys under its second copy unseen,
        // and they are reported as lacking.
        const LanguageFile file = LanguageFile::fromBytes(bytes);
        // EXPECT is used throughout the loop, so one run lists every text that a file lacks, not
        // just the first.
        for (const Text& t : kTexts) {
            // The marker stands in for the built-in default. With the real default a missing line
            // would look just like a present one, above all in English.lng, where the two are the
            // same.
            const QString got =
                file.text(QString::fromLatin1(t.section), QString::fromLatin1(t.key), "<missing>");
            // Fails for a line that is not there, for one that is commented out and for one
            // without an equals sign; all three give the marker.
            EXPECT_NE(got, "<missing>") << name << " lacks " << t.section << "/" << t.key;
            // A separate check, because a key with nothing after the equals sign counts as found:
            // `OK=` gives an empty text, not the marker, and would leave a button without a label.
            EXPECT_FALSE(got.isEmpty()) << name << " " << t.section << "/" << t.key;
            // The name is wrapped in a QByteArray to compare its characters; two const char
            // pointers would be compared by address. The other languages are checked only for a
            // text being there, whatever it says.
            if (QByteArray(name) == "English.lng" && t.english) {
                // Keeps the shipped English file word for word equal to the defaults in the table.
                // Read as UTF-8 because some texts hold characters outside ASCII, such as the × in
                // "%1 × %2 pixels".
                EXPECT_EQ(got, QString::fromUtf8(t.english)) << t.section << "/" << t.key;
            }
        }
    }
}

}  // namespace
}  // namespace tessoral
