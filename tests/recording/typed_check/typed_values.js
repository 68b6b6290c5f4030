// What a typed message must be, given the raw frame it came from: the
// definitions of its schema against the standard ones, and its decoded
// values against the frame (image bytes and size, pose, IMU samples,
// stamp). Shared by the recording checker (check.js) and the live bridge's
// (tests/bridge/client/check.js).
"use strict";
const { parse } = require("@foxglove/rosmsg");
const { ros2humble } = require("@foxglove/rosmsg-msgs-common");

const HEADER_SIZE = 32;

// What each device channel's payload holds (the documented layout).
const LAYOUT = {
  0: { kind: "pose" },
  1: { kind: "imu" },
  2: { kind: "image", encoding: "mono8", bytes: 1 },
  3: { kind: "image", encoding: "16UC1", bytes: 2 },
  4: { kind: "image", encoding: "mono16", bytes: 2 },
};

function rawFrame(message) {
  const data = message.data;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  return {
    logTime: message.logTime,
    value2: view.getUint32(16, true),
    value3: view.getUint32(20, true),
    payload: data.subarray(HEADER_SIZE),
    float: (i) => view.getFloat32(HEADER_SIZE + 4 * i, true),
  };
}

// The definitions parsed from the schema text against the standard ones,
// type by type; a list of what differs.
function definitionMismatches(schema) {
  const parsed = parse(new TextDecoder().decode(schema.data), { ros2: true });
  const wrong = [];
  parsed.forEach((definition, i) => {
    const name = i === 0 ? schema.name.replace("/msg/", "/") : definition.name;
    const standard = ros2humble[name];
    if (!standard) wrong.push(`${name}: no standard definition`);
    else if (JSON.stringify(standard.definitions) !== JSON.stringify(definition.definitions))
      wrong.push(`${name}: ${JSON.stringify(definition.definitions)} is not ${JSON.stringify(standard.definitions)}`);
  });
  return { parsed, wrong };
}

function stampNs(stamp) {
  return BigInt(stamp.sec) * 1000000000n + BigInt(stamp.nanosec);
}

const near = (a, b) => Math.fround(a) === Math.fround(b);

// The typed messages one raw frame should have become, checked against it.
function compare(kind, expected, frame, typed, offset, wrong, where) {
  const expectStamp = offset === null ? null : frame.logTime + offset;
  const check = (ok, what) => {
    if (!ok) wrong.push(`${where}: ${what}`);
  };
  const stamped = (m) =>
    check(
      expectStamp === null
        ? stampNs(m.header.stamp) > frame.logTime - 30000000000n && stampNs(m.header.stamp) < frame.logTime + 100000000n
        : stampNs(m.header.stamp) === expectStamp,
      `stamp ${stampNs(m.header.stamp)}, want ${expectStamp ?? "near " + frame.logTime}`,
    );
  if (kind === "pose") {
    check(typed.length === 1, `${typed.length} messages for one pose`);
    const m = typed[0];
    if (!m) return;
    stamped(m);
    const p = m.pose.position, q = m.pose.orientation;
    check(near(p.x, frame.float(0)) && near(p.y, frame.float(1)) && near(p.z, frame.float(2)), "position");
    check(near(q.w, frame.float(3)) && near(q.x, frame.float(4)) && near(q.y, frame.float(5)) && near(q.z, frame.float(6)), "orientation");
  } else if (kind === "imu") {
    const count = frame.value2, stride = frame.value3;
    check(typed.length === count, `${typed.length} messages for ${count} samples`);
    typed.forEach((m, i) => {
      stamped(m);
      const at = (j) => frame.float((stride / 4) * i + j);
      const a = m.linear_acceleration, g = m.angular_velocity;
      check(near(a.x, at(0)) && near(a.y, at(1)) && near(a.z, at(2)), `sample ${i} acceleration`);
      check(near(g.x, at(3)) && near(g.y, at(4)) && near(g.z, at(5)), `sample ${i} angular velocity`);
      check(m.orientation_covariance[0] === -1, `sample ${i} orientation covariance[0] ${m.orientation_covariance[0]}`);
    });
  } else {
    check(typed.length === 1, `${typed.length} messages for one image`);
    const m = typed[0];
    if (!m) return;
    stamped(m);
    check(m.width === frame.value2 && m.height === frame.value3, `size ${m.width}x${m.height}`);
    check(m.encoding === expected.encoding, `encoding ${m.encoding}`);
    check(m.is_bigendian === 0, "big-endian");
    check(m.step === frame.value2 * expected.bytes, `step ${m.step}`);
    check(Buffer.from(m.data).equals(Buffer.from(frame.payload)), "pixel bytes");
  }
}

module.exports = { HEADER_SIZE, LAYOUT, rawFrame, definitionMismatches, stampNs, compare };
