// The add-on installer on real folders: a game folder and an add-on made up per test in a
// temporary directory, with the game folder and the add-on source chosen through their
// environment variables, as a user would.

#include "GlimmerlinkKit/common/settings.h"
#include "OrvanneCompanion/model/addon_installer.h"
#include "tests/service/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace orvanne {
namespace {

namespace A = AddonInstaller;
using glimmerlink::testing::ScopedEnv;

constexpr const char* toc = "## Title: Glimmerlink\n## Version: 1.4.0\n\nGlimmerlink.lua\n";

class AddonInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        game = tmp.filePath(QStringLiteral("World of Warcraft"));
        addon = tmp.filePath(QStringLiteral("share/Glimmerlink"));
        write(addon + QStringLiteral("/Glimmerlink.toc"), toc);
        write(addon + QStringLiteral("/Glimmerlink.lua"), "-- paints the grid\n");
        write(addon + QStringLiteral("/Locales/enUS.lua"), "L = {}\n");
        rootEnv.emplace(A::rootVariable, game.toUtf8());
        sourceEnv.emplace(A::sourceVariable, addon.toUtf8());
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QString installed(const QString& flavor) const
    {
        return game + u'/' + flavor + u'/' + QLatin1String(A::addonPath);
    }

    // Puts a copy of the add-on, as a user (or an older companion) left it, into a flavour.
    void copyInto(const QString& flavor) const
    {
        std::filesystem::create_directories(installed(flavor).toStdString());
        std::filesystem::copy(addon.toStdString(), installed(flavor).toStdString(),
                              std::filesystem::copy_options::recursive);
    }

    static QStringList folders(const QList<A::Flavor>& flavors)
    {
        QStringList names;
        for (const auto& flavor : flavors)
            names << flavor.folder;
        return names;
    }

    QTemporaryDir tmp;
    QString game, addon;
    std::optional<ScopedEnv> rootEnv, sourceEnv;
};

TEST_F(AddonInstallerTest, FlavoursAreTheUnderscoredNamesSorted)
{
    for (const char* folder : {"_retail_", "_x_", "__", "_classic", "classic_", "Data", "_classic_era_"})
        ASSERT_TRUE(QDir().mkpath(game + u'/' + QLatin1String(folder)));
    // A plain file of the flavour form counts like a folder: the listing does not look inside.
    write(game + QStringLiteral("/_plain_"), "not a folder");
    write(game + QStringLiteral("/_.txt"), "");

    EXPECT_EQ(folders(A::flavors()),
              (QStringList{"_classic_era_", "_plain_", "_retail_", "_x_"}));
}

TEST_F(AddonInstallerTest, DisplayNames)
{
    const struct {
        const char* folder;
        const char* shown;
    } cases[] = {
        {"_retail_", "Retail"},           {"_classic_", "Classic"},   {"_classic_era_", "Classic Era"},
        {"_anniversary_", "Anniversary"}, {"_classic_beta_", "Beta"}, {"_classic_ptr_", "Classic PTR"},
        {"_ptr_", "PTR"},                 {"_beta_", "Beta"},         {"_xptr_", "xptr"},
        {"_classic_xptr_test_", "classic xptr test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(A::displayName(QLatin1String(c.folder)), QLatin1String(c.shown)) << c.folder;
}

TEST_F(AddonInstallerTest, VersionFromTheTableOfContents)
{
    const struct {
        const char* name;
        QByteArray toc;
        std::optional<QString> version;
    } cases[] = {
        {"plain", "## Version: 2.1\n", "2.1"},
        {"a second space inside the prefix", "## Title: G\n##  Version: 2.1\n", std::nullopt},
        {"blanks after the prefix and the version", "## Version:   2.1  \t\n", "2.1"},
        {"no space after the prefix", "## Version:2.1", "2.1"},
        {"the first of two lines counts", "## Version: 1\n## Version: 2\n", "1"},
        {"windows line endings", "## Title: G\r\n## Version: 3.0\r\n", "3.0"},
        {"nothing after the prefix", "## Version:\n", ""},
        {"prefix not at the start", " ## Version: 1\n", std::nullopt},
        {"no version line", "## Title: Glimmerlink\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"not UTF-8", "## Version: 1\xff\xfe\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const QString folder = tmp.filePath(QLatin1String(c.name));
        write(folder + QStringLiteral("/Glimmerlink.toc"), c.toc);
        EXPECT_EQ(A::version(folder), c.version) << c.name;
    }
    EXPECT_EQ(A::version(tmp.filePath(QStringLiteral("no such folder"))), std::nullopt);
    EXPECT_EQ(A::version(std::nullopt), std::nullopt);
}

TEST_F(AddonInstallerTest, CurrentComparesTheTopLevelFilesOnly)
{
    const struct {
        const char* name;
        std::function<void(const QString& installed, const QString& bundled)> change;
        bool current;
        std::optional<QString> version;
    } cases[] = {
        {"identical", [](auto&, auto&) {}, true, "1.4.0"},
        {"hidden file in the installed copy",
         [](auto& in, auto&) { write(in + "/.DS_Store", "x"); }, true, "1.4.0"},
        {"hidden file in the bundled add-on",
         [](auto&, auto& b) { write(b + "/.gitignore", "x"); }, true, "1.4.0"},
        {"subfolders differ", [](auto& in, auto&) { write(in + "/Locales/deDE.lua", "x"); }, true, "1.4.0"},
        {"an extra file", [](auto& in, auto&) { write(in + "/Old.lua", "x"); }, false, "1.4.0"},
        {"a file is missing", [](auto& in, auto&) { QFile::remove(in + "/Glimmerlink.lua"); }, false, "1.4.0"},
        {"a byte differs", [](auto& in, auto&) { write(in + "/Glimmerlink.lua", "-- paints the grid!"); },
         false, "1.4.0"},
        // Same files on both sides but no version line: shown as not installed, yet current.
        {"no version on either side",
         [](auto& in, auto& b) {
             write(in + "/Glimmerlink.toc", "## Title: G\n");
             write(b + "/Glimmerlink.toc", "## Title: G\n");
         },
         true, std::nullopt},
    };
    for (const auto& c : cases) {
        QDir(game).removeRecursively();
        QDir(addon).removeRecursively();
        SetUp();
        copyInto(QStringLiteral("_retail_"));
        c.change(installed(QStringLiteral("_retail_")), addon);
        const QList<A::Flavor> expected{{QStringLiteral("_retail_"), c.version, c.current}};
        EXPECT_EQ(A::flavors(), expected) << c.name;
    }
}

TEST_F(AddonInstallerTest, FlavourWithoutTheAddOnIsNeitherInstalledNorCurrent)
{
    ASSERT_TRUE(QDir().mkpath(game + QStringLiteral("/_ptr_/Interface/AddOns")));
    const QList<A::Flavor> expected{{QStringLiteral("_ptr_"), std::nullopt, false}};
    EXPECT_EQ(A::flavors(), expected);
}

TEST_F(AddonInstallerTest, InstallReplacesAnOlderCopyEverywhere)
{
    ASSERT_TRUE(QDir().mkpath(game + QStringLiteral("/_classic_era_")));  // no Interface yet
    copyInto(QStringLiteral("_retail_"));
    write(installed(QStringLiteral("_retail_")) + QStringLiteral("/Glimmerlink.toc"), "## Version: 1.0.0\n");
    write(installed(QStringLiteral("_retail_")) + QStringLiteral("/Old.lua"), "gone");
    write(installed(QStringLiteral("_retail_")) + QStringLiteral("/Media/old.tga"), "gone");
    write(game + QStringLiteral("/_retail_/Interface/AddOns/OtherAddOn/Other.toc"), "kept");
    ASSERT_EQ(A::flavors().value(1).installedVersion, QStringLiteral("1.0.0"));

    A::install();

    const QList<A::Flavor> expected{{QStringLiteral("_classic_era_"), QStringLiteral("1.4.0"), true},
                                    {QStringLiteral("_retail_"), QStringLiteral("1.4.0"), true}};
    EXPECT_EQ(A::flavors(), expected);
    const QString retail = installed(QStringLiteral("_retail_"));
    EXPECT_FALSE(QFileInfo::exists(retail + QStringLiteral("/Old.lua")));
    EXPECT_FALSE(QFileInfo::exists(retail + QStringLiteral("/Media")));
    EXPECT_TRUE(QFileInfo::exists(retail + QStringLiteral("/Locales/enUS.lua")));  // copied whole
    EXPECT_TRUE(QFileInfo::exists(game + QStringLiteral("/_retail_/Interface/AddOns/OtherAddOn/Other.toc")));
}

TEST_F(AddonInstallerTest, DeletingTheOldCopyNeverFollowsALink)
{
    // Something of the user's outside the game, reached by links from inside the add-on's
    // place: one link inside an old copy, one link standing in for the whole add-on folder.
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    write(outside + QStringLiteral("/keep.txt"), "mine");
    copyInto(QStringLiteral("_retail_"));
    ASSERT_TRUE(QFile::link(outside, installed(QStringLiteral("_retail_")) + QStringLiteral("/Linked")));
    ASSERT_TRUE(QDir().mkpath(game + QStringLiteral("/_ptr_/Interface/AddOns")));
    ASSERT_TRUE(QFile::link(outside, installed(QStringLiteral("_ptr_"))));
    // A link that points nowhere still occupies the place.
    ASSERT_TRUE(QDir().mkpath(game + QStringLiteral("/_beta_/Interface/AddOns")));
    ASSERT_TRUE(QFile::link(tmp.filePath(QStringLiteral("nowhere")), installed(QStringLiteral("_beta_"))));

    A::install();

    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
    for (const char* flavor : {"_beta_", "_ptr_", "_retail_"}) {
        const QFileInfo place(installed(QLatin1String(flavor)));
        EXPECT_TRUE(place.isDir() && !place.isSymLink()) << flavor;
        EXPECT_FALSE(QFileInfo::exists(place.filePath() + QStringLiteral("/Linked"))) << flavor;
    }
    for (const auto& flavor : A::flavors())
        EXPECT_TRUE(flavor.current) << flavor.folder.toStdString();
}

TEST_F(AddonInstallerTest, StopsAtTheFirstFailure)
{
    for (const char* folder : {"_a_", "_c_"})
        ASSERT_TRUE(QDir().mkpath(game + u'/' + QLatin1String(folder)));
    // A file where the second flavour's folder should be: its Interface/AddOns cannot be made.
    write(game + QStringLiteral("/_b_"), "a file");

    try {
        A::install();
        FAIL() << "installed into a file";
    } catch (const A::Error& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
        EXPECT_EQ(error.path(), game + QStringLiteral("/_b_/Interface/AddOns"));
        EXPECT_TRUE(error.description().startsWith(error.path() + QStringLiteral(": "))) << error.what();
    }
    EXPECT_TRUE(QFileInfo(installed(QStringLiteral("_a_"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(game + QStringLiteral("/_c_/Interface")));
}

TEST_F(AddonInstallerTest, MissingAddOnIsTheInstallersOwnError)
{
    copyInto(QStringLiteral("_retail_"));
    for (const QByteArray& source : {tmp.filePath(QStringLiteral("no such folder")).toUtf8(), QByteArray()}) {
        ScopedEnv missing(A::sourceVariable, source);
        EXPECT_EQ(A::bundled(), QString::fromUtf8(source));  // taken as it is, even empty
        try {
            A::install();
            FAIL() << "installed from " << source.toStdString();
        } catch (const A::Error& error) {
            EXPECT_EQ(error.code(), A::Errc::addonMissing);
            EXPECT_STREQ(error.code().category().name(), "Glimmerlink");
            EXPECT_EQ(error.code().value(), 1);
            EXPECT_EQ(error.description(), QStringLiteral("the add-on is missing from the app"));
        }
        // The copy that was there is left alone, and no longer counts as current.
        const QList<A::Flavor> expected{{QStringLiteral("_retail_"), QStringLiteral("1.4.0"), false}};
        EXPECT_EQ(A::flavors(), expected);
    }
}

TEST_F(AddonInstallerTest, NoGameFolderFindsNothingAndInstallsNothing)
{
    EXPECT_TRUE(A::flavors().isEmpty());
    EXPECT_NO_THROW(A::install());
    EXPECT_FALSE(QFileInfo::exists(game));
}

// Where the game is looked for: the user's choice, then the variable, then the usual prefixes.
TEST_F(AddonInstallerTest, RootPrecedence)
{
    ScopedEnv home("HOME", tmp.filePath(QStringLiteral("home")).toUtf8());
    ScopedEnv wine("WINEPREFIX", QByteArray());
    // Settings of this process go to the temporary folder, never to the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, tmp.filePath(QStringLiteral("config")));
    QSettings settings = glimmerlink::settings();
    settings.setValue(QLatin1String(A::rootSetting), tmp.filePath(QStringLiteral("chosen")));
    settings.sync();
    EXPECT_EQ(A::root(), tmp.filePath(QStringLiteral("chosen")));
    settings.remove(QLatin1String(A::rootSetting));
    settings.sync();
    EXPECT_EQ(A::root(), game);

    rootEnv.reset();
    const QString lutris = tmp.filePath(QStringLiteral("home/Games/battlenet/drive_c/Program Files/World of Warcraft"));
    const QString steam = tmp.filePath(QStringLiteral(
        "home/.local/share/Steam/steamapps/compatdata/3187005/pfx/drive_c/Program Files (x86)/World of Warcraft"));
    EXPECT_TRUE(A::candidateRoots().value(0).endsWith(QStringLiteral("/.wine/drive_c/Program Files (x86)/World of Warcraft")));
    EXPECT_EQ(A::root(), A::candidateRoots().value(0));  // nothing exists: a listing finds nothing
    ASSERT_TRUE(QDir().mkpath(steam));
    EXPECT_EQ(A::root(), steam);
    ASSERT_TRUE(QDir().mkpath(lutris));
    EXPECT_EQ(A::root(), lutris);
    const QString prefix = tmp.filePath(QStringLiteral("prefix"));
    ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/drive_c/Program Files (x86)/World of Warcraft")));
    ScopedEnv ownPrefix("WINEPREFIX", prefix.toUtf8());
    EXPECT_EQ(A::root(), prefix + QStringLiteral("/drive_c/Program Files (x86)/World of Warcraft"));
}

// Run from a build, without the variable, the add-on installed is the one in the source tree
// (or an installed copy): a real add-on with a version.
TEST_F(AddonInstallerTest, BundledWithoutTheVariableIsARealAddOn)
{
    sourceEnv.reset();
    ASSERT_FALSE(qEnvironmentVariableIsSet(A::sourceVariable));
    const auto bundled = A::bundled();
    ASSERT_TRUE(bundled);
    EXPECT_TRUE(bundled->endsWith(QStringLiteral("/Glimmerlink")));
    EXPECT_TRUE(A::version(bundled).has_value());
}

} // namespace
} // namespace orvanne
