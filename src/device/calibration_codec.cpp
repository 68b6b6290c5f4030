/*
 * Converts calibration records between the device's JSON and the structs of the C interface. The
 * readers check the output pointer, parse the reply body and only then write, so a failure leaves
 * cfg as it was. matrix_to_json goes the other way, flattening the matrix row by row in the order
 * extrinsic_from_reply reads it.
 */
#include "device/calibration_codec.h"

#include <cmath>

#include "json/conversions.h"
#include "json/json_fields.h"
#include "json/json_number.h"
#include "device/device_exchange.h"
#include "json/json_tree.h"

namespace kiv::device {

using namespace json;

namespace {

constexpr int kRows = 3;
constexpr int kColumns = 4;
constexpr int kEntries = kRows * kColumns;

float member_as_float(const cJSON* object, const char* key)
{
    // -1.0 is the fallback handed to json_get_double, so a reader can return Ok with -1 in a
    // field.
    return double_to_float(json_get_double(object, key, -1.0));
}

float element_as_float(const cJSON* element)
{
    // An entry that is not a number becomes 0 and does not fail the reply.
    return double_to_float(cJSON_IsNumber(element) ? element->valuedouble : 0.0);
}

}  // namespace

Status lens_from_reply(const std::string& reply, net_kiv_cfg_lens* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    const cJSON* r = root.get();
    cfg->focal_length_x = member_as_float(r, "focal_length_x");
    cfg->focal_length_y = member_as_float(r, "focal_length_y");
    cfg->optical_center_point_x = member_as_float(r, "optical_center_point_x");
    cfg->optical_center_point_y = member_as_float(r, "optical_center_point_y");
    cfg->radia_distortion_coef_k1 = member_as_float(r, "radia_distortion_coef_k1");
    cfg->radia_distortion_coef_k2 = member_as_float(r, "radia_distortion_coef_k2");
    cfg->tangential_distortion_p1 = member_as_float(r, "tangential_distortion_p1");
    cfg->tangential_distortion_p2 = member_as_float(r, "tangential_distortion_p2");
    return Status::Ok;
}

Status imu_inter_from_reply(const std::string& reply, net_kiv_cfg_imu_inter* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    const cJSON* r = root.get();
    cfg->acc_n = member_as_float(r, "acc_n");
    cfg->acc_w = member_as_float(r, "acc_w");
    cfg->gyr_n = member_as_float(r, "gyr_n");
    cfg->gyr_w = member_as_float(r, "gyr_w");
    return Status::Ok;
}

Status extrinsic_from_reply(const std::string& reply, net_kiv_cfg_extrinsic* cfg)
{
    if (!cfg) return Status::MissingOutput;
    JsonTree root;
    const Status parsed = parse_reply_body(reply, root);
    if (parsed != Status::Ok) return parsed;
    // The loop below follows `next` without a null test, so the count must be exact. Three nested
    // rows of four count as 3 and are refused.
    if (cJSON_GetArraySize(root.get()) != kEntries) return Status::WrongShape;
    // Children in document order, whether the value is an array or an object.
    const cJSON* element = root->child;
    for (int k = 0; k < kEntries; ++k, element = element->next)
        cfg->matrix[k / kColumns][k % kColumns] = element_as_float(element);
    return Status::Ok;
}

Status matrix_to_json(std::string& body, const net_kiv_cfg_extrinsic* matrix)
{
    if (!matrix) return Status::MissingRecord;
    JsonTree array(cJSON_CreateArray());
    if (!array) return Status::OutOfMemory;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const double value = matrix->matrix[r][c];
            // JSON has no form for NaN or infinity, and cJSON would print null in their place.
            if (!std::isfinite(value)) return Status::Unencodable;
            cJSON* entry = json_create_number(value);
            if (!entry) return Status::OutOfMemory;
            if (!cJSON_AddItemToArray(array.get(), entry)) {
                // The array owns an entry only once it is added, so this one is freed by hand; the
                // earlier ones belong to the array.
                cJSON_Delete(entry);
                return Status::OutOfMemory;
            }
        }
    }
    // The text is appended only after all entries exist, so the earlier returns leave body
    // unchanged.
    return json::append_printed(body, array.get()) ? Status::Ok : Status::OutOfMemory;
}

}  // namespace kiv::device
