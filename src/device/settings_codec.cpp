/*
 * Converts settings records to JSON bodies and fills them from HTTP replies. A writer builds a
 * cJSON object, adds the members one after another and prints it only when complete, so the body
 * text is untouched on failure. A reader checks the output pointer, parses the reply and only then
 * assigns fields. The key names are the contract with the device and must stay the same in a
 * record's writer and reader.
 */
#include "device/settings_codec.h"

#include <cstring>

#include "json/json_fields.h"
#include "json/json_number.h"
#include "device/device_exchange.h"
#include "json/json_tree.h"

namespace kiv::device {

using namespace json;

namespace {

// Size of the network record's text fields, terminator included. It also serves as the capacity
// given to json_get_string, so a string of 31 characters fits and one of 32 leaves the field as it
// was.
constexpr unsigned kTextFieldSize = 32;

// A record's text field as a terminated string. The host is meant to leave a
// NUL inside the 32 bytes; when it does not, the text ends at the 32nd byte
// instead of running on into the next field.
struct FieldText {
    // Taking the array by reference keeps its size in the type, so a field of another length fails
    // to compile instead of being read past its end.
    explicit FieldText(const char (&field)[kTextFieldSize])
    {
        const size_t length = strnlen(field, kTextFieldSize);
        std::memcpy(text, field, length);
        text[length] = '\0';
    }
    // One byte more than the field: with no NUL in the 32 bytes, length is 32 and the terminator
    // lands in text[32].
    char text[kTextFieldSize + 1] = {};
};

int add_text_field(cJSON* object, const char* key, const char (&field)[kTextFieldSize])
{
    const FieldText text(field);
    // `text` dies on return, which is fine because cJSON_CreateString, called inside
    // json_add_string, makes its own copy.
    return json_add_string(object, key, text.text);
}

Status finish(std::string& body, const cJSON* object)
{
    // Printing is the last step and appends all or nothing, so a failure here leaves `body` as it
    // was.
    return json::append_printed(body, object) ? Status::Ok : Status::OutOfMemory;
}

}  // namespace

Status network_to_json(std::string& body, const net_kiv_cfg_network* cfg)
{
    JsonTree object(cJSON_CreateObject());
    // Allocation is checked before the record, so with both failing the result is OutOfMemory
    // rather than MissingRecord.
    if (!object) return Status::OutOfMemory;
    if (!cfg) return Status::MissingRecord;
    cJSON* o = object.get();
    // The device expects heartbeatPort before commandPort, unlike the record.
    const bool complete = add_text_field(o, "ipaddr", cfg->ipaddr) && add_text_field(o, "submask", cfg->submask) &&
                          add_text_field(o, "gateway", cfg->gateway) && add_text_field(o, "macaddr", cfg->macaddr) &&
                          json_add_number(o, "heartbeatPort", cfg->heartbeatPort) &&
                          json_add_number(o, "commandPort", cfg->commandPort) &&
                          json_add_number(o, "udpPort", cfg->udpPort);
    // The && chain stops at the first member that fails; the partial object is freed by its
    // JsonTree on return.
    if (!complete) return Status::Unencodable;
    return finish(body, o);
}

Status smart_to_json(std::string& body, const net_kiv_cfg_smart* cfg)
{
    JsonTree object(cJSON_CreateObject());
    if (!object) return Status::OutOfMemory;
    if (!cfg) return Status::MissingRecord;
    cJSON* o = object.get();
    const bool complete = json_add_number(o, "gray_image_enable", cfg->gray_image_enable) &&
                          json_add_number(o, "imu_enable", cfg->imu_enable) &&
                          json_add_number(o, "tof_enable", cfg->tof_enable) &&
                          json_add_number(o, "tof_deep_image_enable", cfg->tof_deep_image_enable) &&
                          json_add_number(o, "tof_amp_image_enable", cfg->tof_amp_image_enable);
    if (!complete) return Status::Unencodable;
    return finish(body, o);
}

Status osd_to_json(std::string& body, const net_kiv_cfg_osd* cfg)
{
    JsonTree object(cJSON_CreateObject());
    if (!object) return Status::OutOfMemory;
    if (!cfg) return Status::MissingRecord;
    if (!json_add_number(object.get(), "dispaly_feature_pots", cfg->dispaly_feature_pots)) return Status::Unencodable;
    // Without memory for the nested object the device still gets the
    // feature-point switch, as it always has.
    JsonTree date_time(cJSON_CreateObject());
    if (date_time) {
        const bool complete = json_add_number(date_time.get(), "display", cfg->display) &&
                              json_add_number(date_time.get(), "x", cfg->x) &&
                              json_add_number(date_time.get(), "y", cfg->y);
        if (!complete) return Status::Unencodable;
        // Ownership moves only when the add succeeds. On failure `date_time` still owns the nested
        // object and frees it; after success it must let go, or the object would be deleted twice.
        if (!cJSON_AddItemToObject(object.get(), "DateTime", date_time.get())) return Status::OutOfMemory;
        date_time.release();  // now owned by `object`
    }
    return finish(body, object.get());
}

// A reply that is valid JSON but not an object, such as [], still returns Ok: no member is found,
// so the ports become -1 and the text fields keep their old contents.
Status network_from_reply(const std::string& reply, net_kiv_cfg_network* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    const cJSON* r = root.get();
    json_get_string(r, "ipaddr", cfg->ipaddr, kTextFieldSize);
    json_get_string(r, "submask", cfg->submask, kTextFieldSize);
    json_get_string(r, "gateway", cfg->gateway, kTextFieldSize);
    json_get_string(r, "macaddr", cfg->macaddr, kTextFieldSize);
    cfg->commandPort = json_get_int(r, "commandPort", -1);
    cfg->heartbeatPort = json_get_int(r, "heartbeatPort", -1);
    cfg->udpPort = json_get_int(r, "udpPort", -1);
    return Status::Ok;
}

Status smart_from_reply(const std::string& reply, net_kiv_cfg_smart* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    const cJSON* r = root.get();
    // Switches may arrive as numbers or booleans: true gives 1 and false 0. A quoted "1" is
    // neither and gives 0, while an absent member gives -1.
    cfg->gray_image_enable = json_get_int(r, "gray_image_enable", -1);
    cfg->imu_enable = json_get_int(r, "imu_enable", -1);
    cfg->tof_enable = json_get_int(r, "tof_enable", -1);
    cfg->tof_deep_image_enable = json_get_int(r, "tof_deep_image_enable", -1);
    cfg->tof_amp_image_enable = json_get_int(r, "tof_amp_image_enable", -1);
    return Status::Ok;
}

Status osd_from_reply(const std::string& reply, net_kiv_cfg_osd* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    cfg->dispaly_feature_pots = json_get_int(root.get(), "dispaly_feature_pots", -1);
    // The overlay position is only touched when the reply carries it.
    const cJSON* date_time = json_find_member(root.get(), "DateTime");
    // Presence alone decides. A DateTime that is not an object, such as 5, enters this branch,
    // finds no members and sets all three fields to -1.
    if (date_time) {
        cfg->display = json_get_int(date_time, "display", -1);
        cfg->x = json_get_int(date_time, "x", -1);
        cfg->y = json_get_int(date_time, "y", -1);
    }
    return Status::Ok;
}

}  // namespace kiv::device
