// Opens a recording with the published MCAP reader and prints, as one JSON
// object, what a test compares with what the device sent: every message of
// every channel (header fields, payload length, whether the payload's CRC-32
// matches the header's), the statistics, the indexes and the metadata.
// Messages are read twice, through the indexes and record by record; the two
// must agree. Any failure of the reader ends it with status 1.
//
// Chunks in any compression kiv writes are read: the decompressors come from
// @mcap/support, which tests/recording/typed_check installs (scripts/setup-npm).
"use strict";
const fs = require("fs");
const path = require("path");
const { createRequire } = require("module");
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");
const { crc32 } = require("@foxglove/crc");
const { loadDecompressHandlers } = createRequire(
  path.join(__dirname, "..", "..", "recording", "typed_check", "package.json"),
)("@mcap/support");

const HEADER_SIZE = 32;

function frameOf(message) {
  const data = message.data;
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const length = data.byteLength >= HEADER_SIZE ? view.getUint32(28, true) : -1;
  const payload = data.subarray(HEADER_SIZE);
  return {
    channelId: message.channelId,
    sequence: message.sequence,
    logTime: message.logTime.toString(),
    publishTime: message.publishTime.toString(),
    magic: view.getUint32(0, true),
    value0: view.getUint32(4, true),
    value1: view.getFloat64(8, true),
    value2: view.getUint32(16, true),
    value3: view.getUint32(20, true),
    value4: view.getUint32(24, true),
    length,
    payloadBytes: payload.byteLength,
    crcMatches: crc32(payload) === view.getUint32(24, true),
  };
}

async function main() {
  const filePath = process.argv[2];
  const file = await fs.promises.open(filePath, "r");
  const size = (await file.stat()).size;
  const readable = {
    size: async () => BigInt(size),
    read: async (offset, length) => {
      const buffer = Buffer.alloc(Number(length));
      await file.read(buffer, 0, Number(length), Number(offset));
      return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
    },
  };
  const decompressHandlers = await loadDecompressHandlers();
  const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });

  const channels = {};
  for (const [id, channel] of reader.channelsById) {
    channels[channel.topic] = { id, messageEncoding: channel.messageEncoding, metadata: Object.fromEntries(channel.metadata), messages: [] };
  }
  const topicOf = (id) => reader.channelsById.get(id).topic;
  const indexed = [];
  for await (const message of reader.readMessages()) {
    const frame = frameOf(message);
    indexed.push(frame);
    channels[topicOf(message.channelId)].messages.push(frame);
  }

  const metadata = {};
  for (const index of reader.metadataIndexes) {
    for await (const record of reader.readMetadata({ name: index.name })) metadata[record.name] = Object.fromEntries(record.metadata);
  }

  // The reader takes the data section's CRC without checking it: check it
  // here, over every byte before the Data End record.
  const whole = fs.readFileSync(filePath);
  const dataEnd = Number(reader.footer.summaryStart) - (1 + 8 + 4);
  const dataSectionCrcMatches =
    reader.dataSectionCrc !== undefined && crc32(whole.subarray(0, dataEnd)) === reader.dataSectionCrc;

  // Record by record, validating every CRC.
  const stream = new McapStreamReader({ validateCrcs: true, decompressHandlers });
  stream.append(new Uint8Array(whole.buffer, whole.byteOffset, whole.byteLength));
  const streamed = [];
  let record;
  let sawFooter = false;
  while ((record = stream.nextRecord()) !== undefined) {
    if (record.type === "Message") streamed.push(frameOf(record));
    if (record.type === "Footer") sawFooter = true;
  }
  const key = (f) => `${f.channelId}/${f.sequence}/${f.logTime}/${f.value0}/${f.value4}/${f.length}`;
  const sortedStream = streamed.map(key).sort();
  const sortedIndexed = indexed.map(key).sort();

  const stats = reader.statistics;
  process.stdout.write(
    JSON.stringify({
      channels,
      metadata,
      statistics: stats && {
        messageCount: Number(stats.messageCount),
        channelCount: stats.channelCount,
        chunkCount: stats.chunkCount,
        metadataCount: stats.metadataCount,
        channelMessageCounts: Object.fromEntries([...stats.channelMessageCounts].map(([id, n]) => [id, Number(n)])),
        messageStartTime: stats.messageStartTime.toString(),
        messageEndTime: stats.messageEndTime.toString(),
      },
      chunkIndexes: reader.chunkIndexes.length,
      chunksWithMessageIndexes: reader.chunkIndexes.filter((c) => c.messageIndexOffsets.size > 0).length,
      summaryOffsets: [...reader.summaryOffsetsByOpcode.keys()],
      streamReaderDone: stream.done() && sawFooter,
      streamedMessages: streamed.length,
      dataSectionCrcMatches,
      indexedMatchesStreamed: JSON.stringify(sortedStream) === JSON.stringify(sortedIndexed),
    }) + "\n",
  );
  await file.close();
}

main().catch((error) => {
  process.stderr.write(`mcap reader: ${error && error.stack ? error.stack : error}\n`);
  process.exit(1);
});
