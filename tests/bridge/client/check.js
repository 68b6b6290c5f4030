// Checks what kiv bridge serves with the field's own tools: the published
// client of the viewers' WebSocket protocol, the ROS 2 message parser and
// the CDR decoder. It subscribes to every advertised channel, decodes each
// typed message with its channel's schema (whose definitions must be the
// standard ones), and holds every decoded value to the raw frame of the same
// device channel and timestamp (/kiv/channel/N): image bytes and size, pose,
// IMU samples, stamps (the message's timestamp, the frame's). Each image
// topic's camera_info must come with its images, of their size and frame;
// /tf_static must come once, at the subscription, with transforms out of
// kiv_imu.
//
//   node check.js URL COUNT
//
// Ends once every device channel that has a typed topic has COUNT frames
// seen on both topics (or after 60 s). Prints one JSON object: per topic its
// schema, encoding and message count, the frames matched per device
// channel, and every mismatch found; status 1 when anything is wrong.
"use strict";
const WebSocket = require("ws");
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const { MessageReader } = require("@foxglove/rosmsg2-serialization");
const { LAYOUT, rawFrame, definitionMismatches, compare } = require("../../recording/typed_check/typed_values.js");

const RAW_PREFIX = "/kiv/channel/";
const LIMIT_MS = 60000;

function main() {
  const [url, countText] = process.argv.slice(2);
  const wanted = Number(countText || "3");
  const client = new FoxgloveClient({ ws: new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]) });
  const wrong = [];
  const topics = {};
  const bySubscription = new Map();
  // Per device channel: raw frames and typed messages by timestamp.
  const raw = {}, typed = {}, typedDevices = new Set();
  const cameraInfos = {}; // per image topic: timestamp -> decoded
  let staticTransforms = [];
  let serverInfo = null;

  const finish = (status) => {
    const matched = {};
    for (const device of typedDevices) {
      const frames = raw[device] || new Map(), messages = typed[device] || new Map();
      const both = [...frames.keys()].filter((t) => messages.has(t)).sort((a, b) => (a < b ? -1 : 1));
      matched[device] = both.length;
      const expected = LAYOUT[device];
      both.forEach((t, i) =>
        compare(expected.kind, expected, frames.get(t), messages.get(t), 0n, wrong, `channel ${device} frame ${i}`),
      );
      if (both.length < wanted) wrong.push(`channel ${device}: ${both.length} frames seen on both topics, want ${wanted}`);
    }
    for (const [imageTopic, infos] of Object.entries(cameraInfos)) {
      const device = deviceOfTyped(imageTopic);
      const images = typed[device] || new Map();
      let beside = 0;
      for (const [t, info] of infos) {
        const image = images.get(t);
        if (!image) continue;
        beside++;
        const m = image[0];
        if (info.width !== m.width || info.height !== m.height || info.header.frame_id !== m.header.frame_id)
          wrong.push(`${imageTopic} camera_info ${info.width}x${info.height} ${info.header.frame_id}, image ${m.width}x${m.height} ${m.header.frame_id}`);
      }
      if (beside === 0) wrong.push(`${imageTopic}: no camera_info beside an image`);
    }
    if (topics["/tf_static"]) {
      if (staticTransforms.length !== 1) wrong.push(`/tf_static: ${staticTransforms.length} messages, want 1`);
      for (const message of staticTransforms)
        for (const t of message.transforms)
          if (t.header.frame_id !== "kiv_imu") wrong.push(`/tf_static: parent ${t.header.frame_id}`);
    }
    if (!serverInfo) wrong.push("no serverInfo");
    process.stdout.write(JSON.stringify({ server: serverInfo && serverInfo.name, topics, matched, wrong }) + "\n");
    client.close();
    process.exit(status || wrong.length > 0 ? 1 : 0);
  };
  const enough = () =>
    typedDevices.size > 0 &&
    [...typedDevices].every((device) => {
      const frames = raw[device], messages = typed[device];
      if (!frames || !messages) return false;
      let both = 0;
      for (const t of frames.keys()) if (messages.has(t)) both++;
      return both >= wanted;
    });

  client.on("serverInfo", (info) => (serverInfo = info));
  client.on("error", (error) => {
    wrong.push(`client: ${error && error.message ? error.message : error}`);
    finish(1);
  });
  client.on("status", (status) => {
    if (status.level >= 2) wrong.push(`status: ${status.message}`);
  });
  client.on("advertise", (channels) => {
    for (const channel of channels) {
      const entry = { schema: channel.schemaName, encoding: channel.encoding, messages: 0 };
      topics[channel.topic] = entry;
      let device, reader = null;
      if (channel.topic.startsWith(RAW_PREFIX)) {
        device = Number(channel.topic.slice(RAW_PREFIX.length));
        if (channel.encoding !== "kiv.frame") wrong.push(`${channel.topic}: encoding ${channel.encoding}`);
      } else {
        if (channel.encoding !== "cdr" || channel.schemaEncoding !== "ros2msg")
          wrong.push(`${channel.topic}: encoding ${channel.encoding}, schema encoding ${channel.schemaEncoding}`);
        const schema = { name: channel.schemaName, data: new TextEncoder().encode(channel.schema) };
        const { parsed, wrong: differs } = definitionMismatches(schema);
        wrong.push(...differs.map((d) => `${channel.topic}: ${d}`));
        reader = new MessageReader(parsed);
        device = deviceOfTyped(channel.topic);
        if (device !== undefined && channel.schemaName !== "sensor_msgs/msg/CameraInfo") typedDevices.add(device);
      }
      const id = client.subscribe(channel.id);
      bySubscription.set(id, { channel, entry, device, reader });
    }
  });
  client.on("message", ({ subscriptionId, timestamp, data }) => {
    const s = bySubscription.get(subscriptionId);
    if (!s) return wrong.push(`a message for subscription ${subscriptionId}, which was never made`);
    s.entry.messages++;
    const bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (!s.reader) {
      (raw[s.device] ??= new Map()).set(timestamp, rawFrame({ logTime: timestamp, data: bytes.slice() }));
    } else {
      let decoded;
      try {
        decoded = s.reader.readMessage(bytes);
      } catch (error) {
        return wrong.push(`${s.channel.topic}: ${error}`);
      }
      if (s.channel.topic === "/tf_static") staticTransforms.push(decoded);
      else if (s.channel.schemaName === "sensor_msgs/msg/CameraInfo")
        (cameraInfos[s.channel.topic.replace("camera_info", "image_raw")] ??= new Map()).set(timestamp, decoded);
      else {
        const list = (typed[s.device] ??= new Map());
        if (!list.has(timestamp)) list.set(timestamp, []);
        list.get(timestamp).push(decoded);
      }
    }
    if (enough()) finish(0);
  });
  setTimeout(() => finish(1), LIMIT_MS);
}

// The device channel of a typed topic of the documented layout: /kiv/NAME,
// /kiv/NAME/image_raw or /kiv/NAME/camera_info.
const NAMES = ["pose", "imu", "grey", "depth", "amplitude"];
function deviceOfTyped(topic) {
  const name = topic.split("/")[2];
  const device = NAMES.indexOf(name);
  return device < 0 ? undefined : device;
}

main();
