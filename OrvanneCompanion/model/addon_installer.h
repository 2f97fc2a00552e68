#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <system_error>

// Puts the Glimmerlink add-on into every flavour of the World of Warcraft installation
// (retail, the classic variants, test realms). Every call reads the file system afresh and
// keeps nothing; everything runs on the caller's thread.
namespace orvanne::AddonInstaller {

// Where the add-on lives inside a flavour folder, and the name of its folder in our data.
inline constexpr const char* addonPath = "Interface/AddOns/Glimmerlink";
inline constexpr const char* resourceName = "Glimmerlink";
// Overrides for the add-on to install and for the game folder.
inline constexpr const char* sourceVariable = "GLIMMERLINK_ADDON_DIR";
inline constexpr const char* rootVariable = "GLIMMERLINK_WOW_DIR";
// The game folder chosen by the user, in glimmerlink::settings().
inline constexpr const char* rootSetting = "wowRoot";
inline constexpr const char* tocName = "Glimmerlink.toc";
inline constexpr const char* versionPrefix = "## Version:";

// One flavour folder under the game folder ("_retail_", "_classic_era_", ...).
struct Flavor {
    Q_GADGET
    Q_PROPERTY(QString folder MEMBER folder CONSTANT)
    Q_PROPERTY(QString installedVersion READ installedVersionText CONSTANT)
    Q_PROPERTY(bool installed READ installed CONSTANT)
    Q_PROPERTY(bool current MEMBER current CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
public:
    QString folder;
    // None when the add-on is not there or its table of contents has no readable version.
    std::optional<QString> installedVersion;
    // The installed top-level files are byte for byte those we would install.
    bool current = false;

    [[nodiscard]] QString displayName() const;
    [[nodiscard]] bool installed() const { return installedVersion.has_value(); }
    [[nodiscard]] QString installedVersionText() const { return installedVersion.value_or(QString()); }
    bool operator==(const Flavor&) const = default;
};

// "Retail", "Classic Era", ...; a folder we do not know is shown as its name without the
// outer underscores and with the inner ones as spaces ("_xptr_test_" → "xptr test").
[[nodiscard]] QString displayName(const QString& folder);

// The places a game installation is looked for when neither the setting nor the variable
// names one, in order: inside the Wine prefixes that Wine itself, Lutris, Steam (Proton) and
// the Battle.net installers create, each with "Program Files (x86)" before "Program Files".
[[nodiscard]] QStringList candidateRoots();

// The game folder: the setting "wowRoot" when set, else GLIMMERLINK_WOW_DIR, else the first
// candidate that exists, else the first candidate (so a listing simply finds nothing). Read
// afresh on every call, so a folder chosen while the application runs counts at once.
[[nodiscard]] QString root();

// The add-on folder to install: GLIMMERLINK_ADDON_DIR unchanged (also when empty), else the
// copy installed with the application, else the source tree's when run from a build; none
// when there is neither. Whether the folder exists is install()'s business.
[[nodiscard]] std::optional<QString> bundled();

// Every name directly under root() that looks like a flavour ("_x_": at least three
// characters, an underscore at both ends), sorted, with the add-on's state in each. Never
// fails: a missing or unreadable game folder gives no flavours.
[[nodiscard]] QList<Flavor> flavors();

// The version in a folder's Glimmerlink.toc: the first "## Version:" line, without the spaces
// and tabs around it. None without a folder, a readable UTF-8 file or such a line.
[[nodiscard]] std::optional<QString> version(const std::optional<QString>& folder);

// The top-level, non-hidden files of a folder by name (subfolders and unreadable entries left
// out); none when the folder cannot be listed.
[[nodiscard]] std::optional<QMap<QString, QByteArray>> contents(const std::optional<QString>& folder);

// The installer's own failure: error category "Glimmerlink", code 1.
enum class Errc { addonMissing = 1 };
[[nodiscard]] const std::error_category& category();
[[nodiscard]] std::error_code make_error_code(Errc e);

// What install() throws: the add-on is missing, or the first file-system operation that
// failed, with the path it worked on.
class Error : public std::runtime_error {
public:
    Error(std::error_code code, QString path = {});
    [[nodiscard]] std::error_code code() const { return m_code; }
    [[nodiscard]] QString path() const { return m_path; }
    // One line for the user: "the add-on is missing from the app", or the system's own words
    // for the failure after the path ("/games/_retail_/Interface: Permission denied").
    [[nodiscard]] QString description() const;

private:
    std::error_code m_code;
    QString m_path;
};

// Replaces the add-on in every flavour, also those already current: the whole old folder goes
// (a symbolic link in it is removed, never followed) and a fresh copy takes its place. Stops
// at the first failure; flavours before it keep their new copy, later ones are not touched.
// Without flavours nothing happens.
void install();

} // namespace orvanne::AddonInstaller

template <>
struct std::is_error_code_enum<orvanne::AddonInstaller::Errc> : std::true_type {};

Q_DECLARE_METATYPE(orvanne::AddonInstaller::Flavor)
