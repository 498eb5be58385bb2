/*
 * Looks a name up in one fixed table, then takes the first value found in the process-wide
 * override map, the environment or the compiled default. Get and Set both check the table first,
 * so the map only ever holds known names. Values are returned as copies, so no reference into the
 * map outlives its lock.
 */
#include <korvane/LibrarySettings.h>

#include "generated/SettingDefaults.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace Korvane {
namespace {

struct Setting {
    const char* name;
    const char* compiledDefault;
};

constexpr Setting kSettings[] = {
    {SettingName::ServiceNamespace, KORVANE_DEFAULT_SERVICE_NAMESPACE},
    {SettingName::PortalBase, KORVANE_DEFAULT_PORTAL_BASE},
    {SettingName::PortalOpener, KORVANE_DEFAULT_PORTAL_OPENER},
    {SettingName::PasswordKey, KORVANE_DEFAULT_PASSWORD_KEY},
    {SettingName::TopBookKey, KORVANE_DEFAULT_TOPBOOK_KEY},
    {SettingName::MarkerWord, KORVANE_DEFAULT_MARKER_WORD},
    {SettingName::EventToken, KORVANE_DEFAULT_EVENT_TOKEN},
    {SettingName::CaBundle, KORVANE_DEFAULT_CA_BUNDLE},
    {SettingName::LogFolder, KORVANE_DEFAULT_LOG_FOLDER},
    {SettingName::MaxAnswerBytes, KORVANE_DEFAULT_MAX_ANSWER_BYTES},
    {SettingName::TcpReceiveBufferBytes, KORVANE_DEFAULT_TCP_RECEIVE_BUFFER_BYTES},
    {SettingName::TcpSendBufferBytes, KORVANE_DEFAULT_TCP_SEND_BUFFER_BYTES},
    {SettingName::UdpReceiveBufferBytes, KORVANE_DEFAULT_UDP_RECEIVE_BUFFER_BYTES},
};

const Setting* Find(const std::string& name)
{
    for (const Setting& setting : kSettings) {
        if (name == setting.name) return &setting;
    }
    return nullptr;
}

// The lock and the map are built on first use, so static initialisers in other files can already
// call Get or Set.
std::mutex& OverrideLock()
{
    static std::mutex lock;
    return lock;
}

std::map<std::string, std::string>& Overrides()
{
    static std::map<std::string, std::string> overrides;
    return overrides;
}

} // namespace

std::string LibrarySettings::Get(const std::string& name)
{
    const Setting* setting = Find(name);
    if (setting == nullptr) return {};
    {
        std::lock_guard<std::mutex> guard(OverrideLock());
        auto found = Overrides().find(name);
        // Presence decides, not content: an override set to an empty string still hides the
        // environment and the default.
        if (found != Overrides().end()) return found->second;
    }
    // Get("LOG_FOLDER") reads KORVANE_LOG_FOLDER; a variable that is set but empty also wins over
    // the default.
    if (const char* fromEnvironment = std::getenv(("KORVANE_" + name).c_str())) return fromEnvironment;
    return setting->compiledDefault;
}

bool LibrarySettings::Set(const std::string& name, const std::string& value)
{
    if (Find(name) == nullptr) return false;
    std::lock_guard<std::mutex> guard(OverrideLock());
    Overrides()[name] = value;
    return true;
}

void LibrarySettings::Clear(const std::string& name)
{
    std::lock_guard<std::mutex> guard(OverrideLock());
    // A name that has no override, known or not, erases nothing.
    Overrides().erase(name);
}

std::vector<std::string> LibrarySettings::Names()
{
    std::vector<std::string> names;
    for (const Setting& setting : kSettings) names.emplace_back(setting.name);
    return names;
}

} // namespace Korvane
