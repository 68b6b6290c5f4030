/*
 * Holds the catalogue of faults the simulator can be told to show and the table of those now set.
 * A setting arrives as text or as JSON; both parsers fill a local FaultSetting, pass it through
 * validate and hand it over only if that succeeds. FaultTable keeps one setting per name under its
 * mutex, and take hands out a copy and uses up one count when the setting matches. Carrying out
 * the fault is left to the caller of take.
 */
#include "faults/faults.h"

#include <cerrno>
#include <cstdlib>

namespace kiv::sim {
namespace {

using V = FaultInfo::Value;

// The fourth column is what number falls back on when a setting has no integer value. For
// close_mid_reply that is -1, which check_value refuses as a given value, so it can only mean the
// default.
const std::vector<FaultInfo> kCatalogue = {
    {"stall_reply", FaultScope::Reply, V::Milliseconds, 1000, "wait VALUE ms (default 1000) before replying"},
    {"no_reply", FaultScope::Reply, V::None, 0,
     "read the request, never reply; hold the connection until the host closes"},
    {"close_mid_reply", FaultScope::Reply, V::Bytes, -1,
     "send VALUE bytes of the reply (default half of it), then close"},
    {"trickle_reply", FaultScope::Reply, V::Milliseconds, 10, "send the reply one byte every VALUE ms (default 10)"},
    {"bad_status_line", FaultScope::Reply, V::Variant, 0,
     "malformed reply: VALUE no_reason (default), not_http, too_long, garbage or lf_only"},
    {"no_content_length", FaultScope::Reply, V::None, 0, "leave the Content-Length line out (body still sent)"},
    {"content_length_delta", FaultScope::Reply, V::Count, 1, "announce a Content-Length VALUE bytes off the body size"},
    {"status", FaultScope::Reply, V::Status, 500,
     "answer status VALUE (default 500) with {\"errCode\":VALUE}; the request has no effect"},
    {"body", FaultScope::Reply, V::Text, 0, "replace the reply body with the text VALUE (may be empty)"},
    {"refuse_command", FaultScope::Listener, V::None, 0, "close the command port: connections are refused"},
    {"refuse_notification", FaultScope::Listener, V::None, 0, "close the notification port: connections are refused"},
    {"no_heartbeat", FaultScope::Notification, V::None, 0,
     "do not answer heartbeats (count: heartbeats left unanswered)"},
    {"bad_notify_length", FaultScope::Notification, V::LengthField, 0,
     "send notification frames with the 4-character length field VALUE (default \"0000\")"},
    {"garbage_before_magic", FaultScope::Stream, V::Bytes, 16,
     "send VALUE bytes (default 16) of noise with partial magics before the first frame"},
    {"wrong_magic", FaultScope::Stream, V::Count, 1,
     "after VALUE good frames (default 1), one frame with a wrong magic"},
    {"frame_length", FaultScope::Stream, V::Bytes, 0,
     "frame number AFTER (default 0) carries a payload of VALUE bytes (0, 5242880, 5242881, ...)"},
    {"close_mid_frame", FaultScope::Stream, V::Count, 1, "after VALUE frames (default 1), send half a frame and close"},
    {"stall_stream", FaultScope::Stream, V::Milliseconds, 4000,
     "after AFTER frames (default 1), send nothing for VALUE ms (default 4000)"},
    {"trickle_stream", FaultScope::Stream, V::Milliseconds, 1, "send the stream one byte every VALUE ms (default 1)"},
};

bool parse_integer(const std::string& text, long long* out)
{
    // strtoll turns an empty text into 0 and leaves end on the terminator, so it would pass the
    // test below as a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for this one.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

bool check_value(const FaultInfo& info, const Json& value, std::string* error)
{
    // An absent value suits every kind, V::None included, which refuses all others.
    if (value.is_null()) return true;
    auto fail = [&](const char* what) {
        *error = std::string("fault ") + info.name + ": value must be " + what;
        return false;
    };
    switch (info.value) {
    case V::None: return fail("absent");
    case V::Milliseconds:
    case V::Bytes:
        if (!value.is_number_integer() || value.get<long long>() < 0) return fail("a non-negative integer");
        // The product is 67108864, and that number itself still passes.
        if (value.get<long long>() > 64LL * 1024 * 1024) return fail("at most 67108864");
        return true;
    case V::Count:
        if (!value.is_number_integer()) return fail("an integer");
        return true;
    case V::Status:
        if (!value.is_number_integer() || value.get<long long>() < 100 || value.get<long long>() > 999) {
            return fail("a status code from 100 to 999");
        }
        return true;
    case V::Text:
        if (!value.is_string()) return fail("a text");
        return true;
    case V::Variant: {
        static const char* const kVariants[] = {"no_reason", "not_http", "too_long", "garbage", "lf_only"};
        for (const char* variant : kVariants) {
            if (value.is_string() && value.get<std::string>() == variant) return true;
        }
        return fail("no_reason, not_http, too_long, garbage or lf_only");
    }
    case V::LengthField:
        if (!value.is_string() || value.get<std::string>().size() != 4) return fail("a text of 4 characters");
        return true;
    }
    return true;
}

bool validate(FaultSetting* setting, std::string* error)
{
    const FaultInfo* info = find_fault(setting->name);
    if (!info) {
        *error = "unknown fault '" + setting->name + "'";
        return false;
    }
    if (info->value == V::Text && setting->value.is_null()) setting->value = "";
    return check_value(*info, setting->value, error);
}

}  // namespace

const std::vector<FaultInfo>& fault_catalogue() { return kCatalogue; }

const FaultInfo* find_fault(const std::string& name)
{
    for (const FaultInfo& info : kCatalogue) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// Gives the integer value or, for an absent or non-integer one, the catalogue default; an unknown
// name gives 0.
long long FaultSetting::number() const
{
    if (value.is_number_integer()) return value.get<long long>();
    const FaultInfo* info = find_fault(name);
    return info ? info->default_value : 0;
}

std::string FaultSetting::text() const { return value.is_string() ? value.get<std::string>() : std::string(); }

// Reads a name with an optional value, then comma-separated options:
// stall_reply=500,path=/System,count=2 gives value 500, path /System and count 2. Since commas
// split first, a value given this way cannot contain one: in body=a,b the b is taken for an option
// and refused.
bool parse_fault_text(const std::string& text, FaultSetting* setting, std::string* error)
{
    FaultSetting result;
    size_t start = 0;
    bool first = true;
    // The <= lets an empty text, or the piece after a trailing comma, go through the loop and be
    // refused instead of skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t equals = part.find('=');
        std::string key = part.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : part.substr(equals + 1);
        if (first) {
            result.name = key;
            if (equals != std::string::npos) {
                long long number;
                const FaultInfo* info = find_fault(key);
                bool textual =
                    info && (info->value == V::Text || info->value == V::Variant || info->value == V::LengthField);
                // Textual kinds keep their digits as text: bad_notify_length=0012 must stay four
                // characters, where a number would become 12. For the other kinds, what is no
                // integer is stored as text, and check_value then refuses it.
                if (!textual && parse_integer(value, &number)) {
                    result.value = number;
                } else {
                    result.value = value;
                }
            }
            first = false;
        } else if (key == "path") {
            result.path = value;
        } else {
            long long number;
            // The bounds keep the casts to int below exact. This test comes before the option name
            // is looked at, so a misspelt option without a number gets this message.
            if (!parse_integer(value, &number) || number < -1 || number > 1000000000) {
                *error = "fault option '" + part + "' needs an integer";
                return false;
            }
            if (key == "channel")
                result.channel = static_cast<int>(number);
            else if (key == "after")
                result.after = static_cast<int>(number);
            else if (key == "count")
                result.count = static_cast<int>(number);
            else if (key == "device")
                result.device = static_cast<int>(number);
            else {
                *error = "unknown fault option '" + key + "'";
                return false;
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (!validate(&result, error)) return false;
    *setting = result;
    return true;
}

bool fault_from_json(const Json& request, FaultSetting* setting, std::string* error)
{
    FaultSetting result;
    auto name = request.find("name");
    if (name == request.end() || !name->is_string()) {
        *error = "fault needs a \"name\"";
        return false;
    }
    result.name = name->get<std::string>();
    // Keeps the type it has in JSON for validate to judge, so a status given as the text "500" is
    // refused; null counts as no value.
    if (request.contains("value")) result.value = request["value"];
    if (request.contains("path")) {
        if (!request["path"].is_string()) {
            *error = "\"path\" must be a text";
            return false;
        }
        result.path = request["path"].get<std::string>();
    }
    // One check serves the three options through pointers into result; a device member is not read
    // here, unlike in the text form.
    for (auto [key, field] : {std::pair<const char*, int*>{"channel", &result.channel},
                              {"after", &result.after},
                              {"count", &result.count}}) {
        if (!request.contains(key)) continue;
        auto number = integer_member(request, key);
        if (!number || *number < -1 || *number > 1000000000) {
            *error = std::string("\"") + key + "\" must be an integer";
            return false;
        }
        *field = static_cast<int>(*number);
    }
    if (!validate(&result, error)) return false;
    *setting = result;
    return true;
}

// Leaves out a null value, an empty path and a negative channel or after. count is always written
// and, for a setting from the table, is what remains after take has used some.
Json fault_to_json(const FaultSetting& setting)
{
    Json out{{"name", setting.name}};
    if (!setting.value.is_null()) out["value"] = setting.value;
    if (!setting.path.empty()) out["path"] = setting.path;
    if (setting.channel >= 0) out["channel"] = setting.channel;
    if (setting.after >= 0) out["after"] = setting.after;
    out["count"] = setting.count;
    return out;
}

void FaultTable::set(const FaultSetting& setting)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A count of 0 asks for removal, so an entry in the table has either a positive count or a
    // negative, unlimited one.
    if (setting.count == 0) {
        faults_.erase(setting.name);
        return;
    }
    faults_[setting.name] = setting;
}

bool FaultTable::clear(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.erase(name) > 0;
}

void FaultTable::clear_all()
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

std::optional<FaultSetting> FaultTable::take(const std::string& name, const std::string& target, int channel)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = faults_.find(name);
    if (it == faults_.end()) return std::nullopt;
    FaultSetting& setting = it->second;
    // path matches as a prefix: /System covers /System/deviceInfo. A mismatch here or in the
    // channel returns before the count is touched.
    if (!setting.path.empty() && target.compare(0, setting.path.size(), setting.path) != 0) return std::nullopt;
    if (setting.channel >= 0 && channel != setting.channel) return std::nullopt;
    // Copied before counting down, because erase destroys the entry that setting refers to. With
    // count 2, two matching calls fire and the second removes the entry; a negative count does not
    // run out.
    FaultSetting fired = setting;
    if (setting.count > 0 && --setting.count == 0) faults_.erase(it);
    return fired;
}

// Looks without using up a count, and ignores path and channel, so take may still return nothing.
bool FaultTable::active(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.count(name) > 0;
}

Json FaultTable::to_json() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    Json out = Json::array();
    for (const auto& [name, setting] : faults_) out.push_back(fault_to_json(setting));
    return out;
}

}  // namespace kiv::sim
