// An image channel's picture, fetched one at a time.
'use strict';

// Mono8 bytes as they are; mono16 words (depth, amplitude) stretched over
// their frame's range, which goes into `range`.
function toPixels(bytes, width, height, bytesPerPixel, range = {}) {
  const image = new ImageData(width, height);
  const out = image.data;
  const count = width * height;
  if (bytesPerPixel === 1) {
    for (let i = 0; i < count; i++) {
      const v = bytes[i];
      out[4 * i] = v; out[4 * i + 1] = v; out[4 * i + 2] = v; out[4 * i + 3] = 255;
    }
  } else {
    const words = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < count; i++) { const w = words.getUint16(2 * i, true); lo = Math.min(lo, w); hi = Math.max(hi, w); }
    const span = Math.max(1, hi - lo);
    range.lo = lo; range.hi = hi;
    for (let i = 0; i < count; i++) {
      const v = Math.round((255 * (words.getUint16(2 * i, true) - lo)) / span);
      out[4 * i] = v; out[4 * i + 1] = v; out[4 * i + 2] = v; out[4 * i + 3] = 255;
    }
  }
  return image;
}

async function fetchImage(channel) {
  channel.fetching = true;
  try {
    const reply = await fetch(`/api/image/${channel.info.channel}`, { cache: 'no-store' });
    if (reply.status !== 200) return;
    const width = Number(reply.headers.get('X-Image-Width'));
    const height = Number(reply.headers.get('X-Image-Height'));
    const bytesPerPixel = Number(reply.headers.get('X-Image-Bytes-Per-Pixel'));
    const sequence = reply.headers.get('X-Image-Sequence');
    const bytes = new Uint8Array(await reply.arrayBuffer());
    if (bytes.length !== width * height * bytesPerPixel) return;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    if (channel.canvas.width !== width || channel.canvas.height !== height) {
      channel.canvas.width = width; channel.canvas.height = height;
    }
    const range = {};
    channel.canvas.getContext('2d').putImageData(toPixels(bytes, width, height, bytesPerPixel, range), 0, 0);
    channel.drawn = Number(reply.headers.get('X-Image-Number'));
    channel.canvas.dataset.sequence = sequence;
    const unit = channel.info.layout.unit ? ` ${channel.info.layout.unit}` : '';
    const shown = range.lo === undefined ? '' : `, ${range.lo} to ${range.hi}${unit} shown black to white`;
    channel.caption.textContent = `${width} × ${height}, frame ${sequence}${shown}`;
  } catch (error) {
    channel.caption.textContent = `image not fetched: ${error.message}`;
  } finally {
    channel.fetching = false;
  }
}

