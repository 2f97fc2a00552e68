#include "OrvanneCompanion/model/addon_installer.h"

#include "GlimmerlinkKit/common/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace orvanne::AddonInstaller {

namespace {

// Where the build puts the add-on (see this folder's CMakeLists.txt).
constexpr const char* installedAddon = ORVANNE_ADDON_INSTALL_DIR;
constexpr const char* sourceAddon = ORVANNE_ADDON_SOURCE_DIR;
// Relative to the data folders of QStandardPaths, for a copy installed under another prefix.
constexpr const char* dataAddon = "orvanne-companion/addon/Glimmerlink";

const QHash<QString, QString>& knownNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("_retail_"), QStringLiteral("Retail")},
        {QStringLiteral("_classic_"), QStringLiteral("Classic")},
        {QStringLiteral("_classic_era_"), QStringLiteral("Classic Era")},
        {QStringLiteral("_anniversary_"), QStringLiteral("Anniversary")},
        {QStringLiteral("_classic_beta_"), QStringLiteral("Beta")},
        {QStringLiteral("_classic_ptr_"), QStringLiteral("Classic PTR")},
        {QStringLiteral("_ptr_"), QStringLiteral("PTR")},
        {QStringLiteral("_beta_"), QStringLiteral("Beta")},
    };
    return names;
}

bool isFlavorName(const QString& name)
{
    return name.size() >= 3 && name.startsWith(u'_') && name.endsWith(u'_');
}

// Spaces and tabs, not line breaks: a version never spans lines, and a stray carriage return
// is the end of a Windows line, not part of the version.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(QStringView text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toString();
}

fs::path pathOf(const QString& path)
{
    return fs::path(path.toStdString());
}

QString textOf(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

[[noreturn]] void fail(const std::error_code& code, const fs::path& path)
{
    throw Error(code, textOf(path));
}

class Category : public std::error_category {
public:
    const char* name() const noexcept override { return "Glimmerlink"; }
    std::string message(int code) const override
    {
        return code == int(Errc::addonMissing) ? "the add-on is missing from the app" : "unknown error";
    }
};

} // namespace

QString displayName(const QString& folder)
{
    if (const auto known = knownNames().find(folder); known != knownNames().end())
        return *known;
    QString name = folder;
    while (name.startsWith(u'_'))
        name.remove(0, 1);
    while (name.endsWith(u'_'))
        name.chop(1);
    return name.replace(u'_', u' ');
}

QString Flavor::displayName() const
{
    return AddonInstaller::displayName(folder);
}

QStringList candidateRoots()
{
    const QString home = QDir::homePath();
    QStringList prefixes;
    if (const QString wine = qEnvironmentVariable("WINEPREFIX"); !wine.isEmpty())
        prefixes << wine;
    prefixes << home + QStringLiteral("/.wine");
    // Lutris: its World of Warcraft and Battle.net installers.
    for (const char* game : {"world-of-warcraft", "battlenet", "battle-net"})
        prefixes << home + QStringLiteral("/Games/") + QLatin1String(game);
    // Steam runs Battle.net as a non-Steam game under Proton, one prefix per generated app id.
    for (const char* steam : {"/.steam/steam", "/.local/share/Steam"}) {
        const QDir compat(home + QLatin1String(steam) + QStringLiteral("/steamapps/compatdata"));
        for (const QString& app : compat.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            prefixes << compat.filePath(app) + QStringLiteral("/pfx");
    }
    QStringList roots;
    for (const QString& prefix : std::as_const(prefixes))
        for (const char* programs : {"Program Files (x86)", "Program Files"})
            roots << prefix + QStringLiteral("/drive_c/") + QLatin1String(programs)
                         + QStringLiteral("/World of Warcraft");
    roots.removeDuplicates();
    return roots;
}

QString root()
{
    if (const QString chosen = glimmerlink::settings().value(QLatin1String(rootSetting)).toString(); !chosen.isEmpty())
        return chosen;
    if (qEnvironmentVariableIsSet(rootVariable))
        return qEnvironmentVariable(rootVariable);
    const QStringList candidates = candidateRoots();
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [](const QString& path) { return QFileInfo(path).isDir(); });
    return found != candidates.end() ? *found : candidates.value(0);
}

std::optional<QString> bundled()
{
    if (qEnvironmentVariableIsSet(sourceVariable))
        return qEnvironmentVariable(sourceVariable);
    QStringList places{QString::fromUtf8(installedAddon)};
    // A relocated installation keeps share/ beside bin/.
    if (QCoreApplication::instance())
        places << QCoreApplication::applicationDirPath()
                      + QStringLiteral("/../share/orvanne-companion/addon/Glimmerlink");
    if (const QString data = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                    QLatin1String(dataAddon), QStandardPaths::LocateDirectory);
        !data.isEmpty())
        places << data;
    places << QString::fromUtf8(sourceAddon);
    for (const QString& place : std::as_const(places))
        if (QFileInfo(place).isDir())
            return QDir::cleanPath(place);
    return std::nullopt;
}

std::optional<QString> version(const std::optional<QString>& folder)
{
    if (!folder)
        return std::nullopt;
    QFile toc(QDir(*folder).filePath(QLatin1String(tocName)));
    if (!toc.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(toc.readAll());
    if (utf8.hasError())
        return std::nullopt;
    const QLatin1String prefix(versionPrefix);
    for (QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(prefix))
            return trimmedBlanks(line.sliced(prefix.size()));
    }
    return std::nullopt;
}

std::optional<QMap<QString, QByteArray>> contents(const std::optional<QString>& folder)
{
    if (!folder)
        return std::nullopt;
    const QDir dir(*folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QMap<QString, QByteArray> files;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile file(entry.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.insert(entry.fileName(), file.readAll());
    }
    return files;
}

QList<Flavor> flavors()
{
    const QDir game(root());
    // Files and folders alike: a flavour is a name here, whatever it is.
    QStringList names = game.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (names.isEmpty())
        return {};
    const auto reference = contents(bundled());
    names.removeIf([](const QString& name) { return !isFlavorName(name); });
    std::sort(names.begin(), names.end());
    QList<Flavor> found;
    for (const QString& name : std::as_const(names)) {
        const QString addon = game.filePath(name) + u'/' + QLatin1String(addonPath);
        const auto installed = contents(addon);
        found.append({name, version(addon), reference && installed && *reference == *installed});
    }
    return found;
}

const std::error_category& category()
{
    static const Category instance;
    return instance;
}

std::error_code make_error_code(Errc e)
{
    return {int(e), category()};
}

Error::Error(std::error_code code, QString path)
    : std::runtime_error(code.message()), m_code(code), m_path(std::move(path))
{
}

QString Error::description() const
{
    const QString message = QString::fromLocal8Bit(m_code.message());
    return m_path.isEmpty() ? message : m_path + QStringLiteral(": ") + message;
}

void install()
{
    const auto source = bundled();
    if (!source || !QFileInfo::exists(*source))
        throw Error(Errc::addonMissing);
    const fs::path from = pathOf(*source);
    const fs::path game = pathOf(root());
    for (const Flavor& flavor : flavors()) {
        const fs::path target = game / pathOf(flavor.folder) / addonPath;
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        if (error)
            fail(error, target.parent_path());
        // Looked at without following a link: a link left at the add-on's place counts as
        // something there, even when it points nowhere.
        const fs::file_status there = fs::symlink_status(target, error);
        if (there.type() != fs::file_type::not_found) {
            if (error)
                fail(error, target);
            // remove_all removes a symbolic link itself, wherever it points, and never walks
            // into a linked folder, so nothing outside the add-on's own folder is deleted.
            fs::remove_all(target, error);
            if (error)
                fail(error, target);
        }
        error.clear();
        fs::copy(from, target, fs::copy_options::recursive, error);
        if (error)
            fail(error, target);
    }
}

} // namespace orvanne::AddonInstaller
