/**
 * @file
 * kiv_recording.h: the layout of the recordings that `kiv record` and
 * `kiv stream --out FILE.mcap` write, for programs that read them.
 *
 * A recording is an MCAP file (an open container format): the file magic
 * 0x89 "MCAP0" CR LF, a Header record (profile "", library "kiv X.Y.Z"), the
 * data section, a summary section and a footer. All numbers little-endian.
 *
 * Data section, in order:
 *   - Metadata records, written before the first frame:
 *       "kiv.device"       {"address": "IP:PORT", "hardware_status": text}
 *       "kiv.settings"     {"network": JSON, "smart": JSON, "osd": JSON}
 *       "kiv.calibration"  {"lens0", "lens1", "imu", "cam2imu", "imu2cam",
 *                           "tof2imu", "imu2tof": JSON each}
 *       "kiv.layout"       {"json": the layout the recording ran with, as
 *                           the text of a layout file}
 *     A record the device did not answer is left out of its map.
 *   - One Channel record per device channel: id = device channel + 1,
 *     schema id 0, topic "/kiv/channel/N", message encoding "kiv.frame",
 *     metadata {"device_channel": "N"}.
 *   - Chunks (compression "", that is uncompressed, with the CRC-32 of their
 *     records), each followed by one Message Index record per channel in it.
 *   - A Data End record with the CRC-32 of every byte before it.
 * Summary section: the Channel records again, a Statistics record, one Chunk
 * Index per chunk and one Metadata Index per metadata record, each group
 * listed in a Summary Offset record; the footer carries the summary's CRC-32.
 *
 * One frame is one Message record:
 *   sequence      the frame's number on its channel in this recording, from 0
 *   log_time      when the frame was received, ns since the Unix epoch
 *   publish_time  the same as log_time
 *   data          KIV_RECORDING_HEADER_SIZE bytes of the frame header as the
 *                 device sent it, then the payload (`length` bytes):
 */
#ifndef KIV_RECORDING_H
#define KIV_RECORDING_H

/** Topic of a channel's messages: the prefix, then the device channel. */
#define KIV_RECORDING_TOPIC_PREFIX "/kiv/channel/"
/** Message encoding of every channel: the frame header, then the payload. */
#define KIV_RECORDING_MESSAGE_ENCODING "kiv.frame"

/* Byte offsets in a message's data. */
#define KIV_RECORDING_MAGIC_AT 0   /**< u32, 0x33CCCC33 (bytes 33 CC CC 33) */
#define KIV_RECORDING_VALUE0_AT 4  /**< u32, the simulated device: sequence number */
#define KIV_RECORDING_VALUE1_AT 8  /**< f64, the simulated device: timestamp */
#define KIV_RECORDING_VALUE2_AT 16 /**< u32, images: width */
#define KIV_RECORDING_VALUE3_AT 20 /**< u32, images: height */
#define KIV_RECORDING_VALUE4_AT 24 /**< u32, the simulated device: CRC-32 of the payload */
#define KIV_RECORDING_LENGTH_AT 28 /**< u32, payload bytes that follow */
/** Bytes of the frame header at the start of a message's data. */
#define KIV_RECORDING_HEADER_SIZE 32
/** Where the payload starts in a message's data. */
#define KIV_RECORDING_PAYLOAD_AT 32

#endif /* KIV_RECORDING_H */
