#include "device/calibration_codec.h"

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
    return double_to_float(json_get_double(object, key, -1.0));
}

float element_as_float(const cJSON* element)
{
    return double_to_float(cJSON_IsNumber(element) ? element->valuedouble : 0.0);
}

}  // namespace

int32_t lens_from_reply(const std::string& reply, net_kiv_cfg_lens* cfg)
{
    if (!cfg) return -1;
    const JsonTree root = parse_reply_body(reply);
    if (!root) return 0;
    const cJSON* r = root.get();
    cfg->focal_length_x = member_as_float(r, "focal_length_x");
    cfg->focal_length_y = member_as_float(r, "focal_length_y");
    cfg->optical_center_point_x = member_as_float(r, "optical_center_point_x");
    cfg->optical_center_point_y = member_as_float(r, "optical_center_point_y");
    cfg->radia_distortion_coef_k1 = member_as_float(r, "radia_distortion_coef_k1");
    cfg->radia_distortion_coef_k2 = member_as_float(r, "radia_distortion_coef_k2");
    cfg->tangential_distortion_p1 = member_as_float(r, "tangential_distortion_p1");
    cfg->tangential_distortion_p2 = member_as_float(r, "tangential_distortion_p2");
    return 1;
}

int32_t imu_inter_from_reply(const std::string& reply, net_kiv_cfg_imu_inter* cfg)
{
    if (!cfg) return -1;
    const JsonTree root = parse_reply_body(reply);
    if (!root) return 0;
    const cJSON* r = root.get();
    cfg->acc_n = member_as_float(r, "acc_n");
    cfg->acc_w = member_as_float(r, "acc_w");
    cfg->gyr_n = member_as_float(r, "gyr_n");
    cfg->gyr_w = member_as_float(r, "gyr_w");
    return 1;
}

int32_t extrinsic_from_reply(const std::string& reply, net_kiv_cfg_extrinsic* cfg)
{
    if (!cfg) return -1;
    const JsonTree root = parse_reply_body(reply);
    if (!root) return 0;
    if (cJSON_GetArraySize(root.get()) != kEntries) return 0;
    // Children in document order, whether the value is an array or an object.
    const cJSON* element = root->child;
    for (int k = 0; k < kEntries; ++k, element = element->next)
        cfg->matrix[k / kColumns][k % kColumns] = element_as_float(element);
    return 1;
}

int32_t matrix_to_json(std::string& body, const net_kiv_cfg_extrinsic* matrix)
{
    if (!matrix) return 0;
    JsonTree array(cJSON_CreateArray());
    if (!array) return 0;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            cJSON* entry = json_create_number(static_cast<double>(matrix->matrix[r][c]));
            if (!entry) return 0;
            if (!cJSON_AddItemToArray(array.get(), entry)) {
                cJSON_Delete(entry);
                return 0;
            }
        }
    }
    if (!json::append_printed(body, array.get())) return 0;
    return static_cast<int32_t>(body.size());
}

}  // namespace kiv::device
