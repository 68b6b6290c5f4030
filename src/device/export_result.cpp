/*
 * Folds the detailed outcome of an exchange into the single integer an export returns. Only 1
 * means full success; a 200 means the device answered but the record could not be filled.
 */
#include "device/export_result.h"

namespace kiv::device {

int32_t exchange_export_result(const Outcome& outcome)
{
    switch (outcome.status) {
    case Status::Ok: return 1;
    case Status::DeviceRefused: return outcome.code;
    // Only a read's reader reports these, and only after a 200.
    case Status::MissingOutput:
    case Status::NoBody:
    case Status::NotJson:
    case Status::WrongShape: return kStatusOk;
    case Status::MissingHandle:
    case Status::BadStatusLine: return -1;
    case Status::MissingPath:
    case Status::MissingRecord:
    case Status::UnknownAction:
    case Status::Unencodable:
    case Status::UrlTooLong:
    case Status::ConnectFailed:
    case Status::SendFailed:
    case Status::ReceiveFailed:
    case Status::BadLineBuffer:
    case Status::LineTooLong:
    case Status::TooManyHeaderLines:
    case Status::BadContentLength:
    case Status::BodyTooLarge:
    case Status::OutOfMemory:
    case Status::TransferFailed:
    case Status::NoErrCode:
    case Status::HeaderIncomplete:
    case Status::BadFrameLength:
    case Status::BodyIncomplete: break;
    }
    // Reached through the break above. The switch has no default, so compilers that warn about
    // unhandled enumerators can point out a newly added status.
    return 0;
}

}  // namespace kiv::device
