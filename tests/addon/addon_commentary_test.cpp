// What the companion says about a target whose name the game withholds: the add-on's grid read
// by the tracker, the watcher's moments, and the built-in line for each.

#include "GlimmerlinkKit/commentary/local_lines.h"
#include "GlimmerlinkKit/commentary/watcher.h"
#include "GlimmerlinkKit/decoding/tracker.h"
#include "tests/addon/lua_harness.h"

#include <gtest/gtest.h>

#include <set>

using namespace glimmerlink;
using namespace glimmerlink::addontest;

namespace {

struct Said {
    QString kind;
    std::optional<QString> name;
    QString line;
    bool operator==(const Said&) const = default;
};

void PrintTo(const Said& s, std::ostream* os)
{
    *os << s.kind.toStdString() << " name=" << (s.name ? s.name->toStdString() : "(none)") << " \""
        << s.line.toStdString() << "\"";
}

struct NameCase {
    const char* name;
    const char* flavour;
    const char* targetName;      // Lua expression
    const char* classification;
    std::vector<Said> said;      // the target and kill remarks, in order
};

const NameCase nameCases[] = {
    // The name slot stays empty when the name is withheld: no remark on targeting (the watcher
    // needs a name to tell one target from the next), and the kill said without the name.
    {"rare, name withheld", "retail", "secret(\"Vile Hulk\")", "rare",
     {{"rare_kill", std::nullopt, "The rare is down."}}},
    {"elite, name withheld", "retail", "secret(\"Vile Hulk\")", "elite",
     {{"elite_kill", std::nullopt, "That elite is down."}}},
    {"rare, name readable", "mists", "\"Vile Hulk\"", "rare",
     {{"rare_target", "Vile Hulk", "A rare! Vile Hulk."},
      {"rare_kill", "Vile Hulk", "The rare Vile Hulk, down."}}},
};

TEST(AddonNames, WithheldTargetNamesGiveRemarksWithoutThem)
{
    const std::set<QString> remarks{"rare_target", "elite_target", "rare_kill", "elite_kill"};
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(c.name);
        const QByteArray lua = QString(R"(
            start{flavour = "%1"}
            advance(1); capture(); advance(0.5); capture()
            game.target = { name = %2, health = 50, healthMax = 100,
                            level = 62, classification = "%3", reaction = 2 }
            fire("PLAYER_TARGET_CHANGED"); advance(0.5); capture(); advance(0.5); capture()
            game.target.health = 0; game.target.dead = true; fire("UNIT_HEALTH", "target")
            advance(0.5); capture(); advance(0.5); capture()
        )").arg(c.flavour, c.targetName, c.classification).toUtf8();
        const LuaRun r = runScenario(lua);
        ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();

        Tracker tracker;
        Watcher watcher([] { return Date{}; }, [] { return 600.0; });
        std::vector<Said> said;
        for (const Capture& capture : r.captures) {
            const painter::Image image = capture.render();
            for (const Tracker::Output& out : tracker.feed(image.frame()))
                for (const Moment& m : watcher.feed(out))
                    if (remarks.contains(m.kind))
                        said.push_back({m.kind, m.name.value_or("").isEmpty() ? std::nullopt : m.name,
                                        LocalLines::line(m, false)});
        }
        EXPECT_EQ(said, c.said);
    }
}

} // namespace
