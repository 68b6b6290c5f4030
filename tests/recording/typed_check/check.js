// Checks the typed topics of a recording with the field's own tools: the
// published MCAP reader with its decompressors, the ROS 2 message parser
// and the CDR decoder. Every typed message must decode with its channel's
// schema; every schema's definitions must equal the standard ones; in a
// file of both raw and typed messages, every decoded value must equal the
// raw frame (/kiv/channel/N) it came from: image bytes and size, pose, IMU
// samples, stamps. A typed message is stamped at its raw frame's log time
// plus the offset given (ns), or, with "host", at most 0.1 s after it and
// 30 s before it (a live recording stamps with the device's time on the
// host clock, which precedes the receipt by the delivery's delay, long when
// a slow compression holds the stream up); each topic counts its messages
// stamped exactly at their log time.
//
// The calibration's topics, when present: /tf_static holds one message of
// sensor transforms out of kiv_imu; each image topic's camera_info holds one
// message, logged and stamped with the first image, of its size and frame.
// Given CALIBRATION (what `kiv --json calib all` prints), every transform
// must be its matrix (cam2imu for kiv_grey, tof2imu for kiv_tof) and every
// CameraInfo its lens (lens0 for kiv_grey, lens1 for kiv_tof).
//
//   node check.js FILE STAMP_OFFSET_NS|host [CALIBRATION]
//
// Prints one JSON object: per typed topic its schema, encoding, frame id
// and message count, and every mismatch found. Any failure of the reader
// ends it with status 1.
"use strict";
const fs = require("fs");
const { McapIndexedReader } = require("@mcap/core");
const { loadDecompressHandlers } = require("@mcap/support");
const { MessageReader } = require("@foxglove/rosmsg2-serialization");

const { LAYOUT, rawFrame, definitionMismatches, stampNs, compare } = require("./typed_values.js");

const CAMERA_OF = { kiv_grey: { lens: "lens0", matrix: "cam2imu" }, kiv_tof: { lens: "lens1", matrix: "tof2imu" } };
const close = (a, b) => Math.abs(a - b) <= 1e-5 * Math.max(1, Math.abs(b));

// The rotation matrix of a unit quaternion.
function rotationOf(q) {
  const { x, y, z, w } = q;
  return [
    [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
    [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
    [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)],
  ];
}

function checkTransforms(decoded, calibration, wrong) {
  for (const t of decoded.transforms) {
    const where = `/tf_static ${t.header.frame_id} -> ${t.child_frame_id}`;
    if (t.header.frame_id !== "kiv_imu") wrong.push(`${where}: parent is not kiv_imu`);
    const camera = CAMERA_OF[t.child_frame_id];
    if (!camera) {
      wrong.push(`${where}: unknown child`);
      continue;
    }
    if (!calibration) continue;
    const m = calibration[camera.matrix];
    const r = rotationOf(t.transform.rotation), p = t.transform.translation;
    const norm = Math.hypot(t.transform.rotation.x, t.transform.rotation.y, t.transform.rotation.z, t.transform.rotation.w);
    if (!close(norm, 1)) wrong.push(`${where}: rotation of norm ${norm}`);
    for (let i = 0; i < 3; i++)
      for (let j = 0; j < 3; j++)
        if (Math.abs(r[i][j] - m[i][j]) > 1e-5) wrong.push(`${where}: rotation [${i}][${j}] ${r[i][j]}, want ${m[i][j]}`);
    [p.x, p.y, p.z].forEach((v, i) => {
      if (!close(v, m[i][3])) wrong.push(`${where}: translation ${i} ${v}, want ${m[i][3]}`);
    });
  }
}

function checkCameraInfo(info, image, calibration, wrong, where) {
  const check = (ok, what) => {
    if (!ok) wrong.push(`${where}: ${what}`);
  };
  check(info.logTime === image.logTime, "not logged with the first image");
  check(stampNs(info.decoded.header.stamp) === stampNs(image.decoded.header.stamp), "not stamped as the first image");
  const m = info.decoded;
  check(m.header.frame_id === image.decoded.header.frame_id, `frame ${m.header.frame_id}`);
  check(m.width === image.decoded.width && m.height === image.decoded.height, `size ${m.width}x${m.height}`);
  check(m.distortion_model === "plumb_bob" && m.d.length === 5, `distortion ${m.distortion_model} of ${m.d.length}`);
  const camera = CAMERA_OF[m.header.frame_id];
  if (!calibration || !camera) return;
  const lens = calibration[camera.lens];
  const fx = lens.focal_length_x, fy = lens.focal_length_y, cx = lens.optical_center_point_x, cy = lens.optical_center_point_y;
  const want = {
    k: [fx, 0, cx, 0, fy, cy, 0, 0, 1],
    d: [lens.radia_distortion_coef_k1, lens.radia_distortion_coef_k2, lens.tangential_distortion_p1, lens.tangential_distortion_p2, 0],
    r: [1, 0, 0, 0, 1, 0, 0, 0, 1],
    p: [fx, 0, cx, 0, 0, fy, cy, 0, 0, 0, 1, 0],
  };
  for (const [name, values] of Object.entries(want))
    values.forEach((v, i) => check(close(m[name][i], v), `${name}[${i}] ${m[name][i]}, want ${v}`));
}

async function main() {
  const [path, offsetText, calibrationPath] = process.argv.slice(2);
  const offset = offsetText === "host" ? null : BigInt(offsetText || "0");
  const calibration = calibrationPath ? JSON.parse(fs.readFileSync(calibrationPath, "utf8")) : null;
  const whole = fs.readFileSync(path);
  const bytes = new Uint8Array(whole.buffer, whole.byteOffset, whole.byteLength);
  const readable = {
    size: async () => BigInt(bytes.byteLength),
    read: async (at, length) => bytes.subarray(Number(at), Number(at + length)),
  };
  const decompressHandlers = await loadDecompressHandlers();
  const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });

  const wrong = [];
  const topics = {};
  const readers = new Map();
  const rawById = new Map();
  for (const [id, channel] of reader.channelsById) {
    const device = Number(channel.metadata.get("device_channel"));
    if (channel.messageEncoding === "kiv.frame") {
      rawById.set(id, device);
      continue;
    }
    const schema = reader.schemasById.get(channel.schemaId);
    const { parsed, wrong: differs } = definitionMismatches(schema);
    wrong.push(...differs.map((d) => `${channel.topic}: ${d}`));
    readers.set(id, { device, reader: new MessageReader(parsed) });
    topics[channel.topic] = {
      schema: schema.name,
      schemaEncoding: schema.encoding,
      messageEncoding: channel.messageEncoding,
      device,
      frameIds: [],
      messages: 0,
      stampsAtLogTime: 0,
    };
  }

  // Per device channel, the raw frames and the typed messages in log order.
  const raw = {}, typed = {}, infos = {};
  for await (const message of reader.readMessages()) {
    if (rawById.has(message.channelId)) {
      (raw[rawById.get(message.channelId)] ??= []).push(rawFrame(message));
      continue;
    }
    const entry = readers.get(message.channelId);
    const topic = topics[reader.channelsById.get(message.channelId).topic];
    let decoded;
    try {
      decoded = entry.reader.readMessage(message.data);
    } catch (error) {
      wrong.push(`${topic.schema} message ${message.sequence}: ${error}`);
      continue;
    }
    topic.messages++;
    if (topic.schema === "tf2_msgs/msg/TFMessage") {
      for (const t of decoded.transforms) {
        const pair = `${t.header.frame_id}>${t.child_frame_id}`;
        if (!topic.frameIds.includes(pair)) topic.frameIds.push(pair);
        if (message.publishTime !== stampNs(t.header.stamp)) wrong.push(`${topic.schema}: publish time is not the stamp`);
      }
      checkTransforms(decoded, calibration, wrong);
      continue;
    }
    if (!topic.frameIds.includes(decoded.header.frame_id)) topic.frameIds.push(decoded.header.frame_id);
    if (stampNs(decoded.header.stamp) === message.logTime) topic.stampsAtLogTime++;
    if (message.publishTime !== stampNs(decoded.header.stamp)) wrong.push(`${topic.schema}: publish time is not the stamp`);
    if (topic.schema === "sensor_msgs/msg/CameraInfo") {
      (infos[entry.device] ??= []).push({ logTime: message.logTime, decoded });
      continue;
    }
    (typed[entry.device] ??= []).push({ logTime: message.logTime, decoded });
  }

  for (const [device, list] of Object.entries(infos)) {
    const where = `channel ${device} camera_info`;
    if (list.length !== 1) wrong.push(`${where}: ${list.length} messages`);
    // The image's own size, which the checks above hold to its raw frame's.
    const image = (typed[device] || [])[0];
    if (!image) wrong.push(`${where}: no image`);
    else checkCameraInfo(list[0], image, calibration, wrong, where);
  }

  for (const [device, frames] of Object.entries(raw)) {
    const expected = LAYOUT[device];
    if (!expected) continue;
    const messages = typed[device] || [];
    // A frame's typed messages share its log time.
    let next = 0;
    frames.forEach((frame, i) => {
      const mine = [];
      while (next < messages.length && messages[next].logTime === frame.logTime) mine.push(messages[next++].decoded);
      compare(expected.kind, expected, frame, mine, offset, wrong, `channel ${device} frame ${i}`);
    });
    if (next !== messages.length) wrong.push(`channel ${device}: ${messages.length - next} typed messages without a frame`);
  }

  process.stdout.write(JSON.stringify({ profile: reader.header.profile, topics, wrong }) + "\n");
}

main().catch((error) => {
  process.stderr.write(`typed check: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
