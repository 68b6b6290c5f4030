// An image channel's picture, fetched one at a time. Mono8 (the grey
// camera) is drawn as it is; mono16 (depth, amplitude) through a colour map
// over a range the user sets or, on "auto", the frame's own, with a legend.
// The value under the pointer is shown with the layout's unit.
'use strict';

// The colour map: a polynomial fit of a perceptually even rainbow (dark blue
// through green to dark red), as 256 RGB entries.
const COLOUR_MAP = (() => {
  const table = new Uint8Array(256 * 3);
  const channel = (t, c) => Math.round(255 * Math.max(0, Math.min(1,
    c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * (c[4] + t * c[5])))))));
  const red = [0.13572138, 4.6153926, -42.66032258, 132.13108234, -152.94239396, 59.28637943];
  const green = [0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604];
  const blue = [0.1066733, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973];
  for (let i = 0; i < 256; i++) {
    const t = i / 255;
    table[3 * i] = channel(t, red); table[3 * i + 1] = channel(t, green); table[3 * i + 2] = channel(t, blue);
  }
  return table;
})();

// The pixel values of a frame as numbers: bytes for mono8, little-endian
// words for mono16.
function pixelValues(bytes, count, bytesPerPixel) {
  if (bytesPerPixel === 1) return bytes;
  const words = new Uint16Array(count);
  for (let i = 0; i < count; i++) words[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
  return words;
}

function valueRange(values) {
  let lo = Infinity, hi = -Infinity;
  for (const v of values) { if (v < lo) lo = v; if (v > hi) hi = v; }
  return { lo, hi };
}

function greyPixels(values, width, height) {
  const image = new ImageData(width, height);
  const out = image.data;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    out[4 * i] = v; out[4 * i + 1] = v; out[4 * i + 2] = v; out[4 * i + 3] = 255;
  }
  return image;
}

// Values outside the range take the colour of its nearer end.
function colourPixels(values, width, height, lo, hi) {
  const image = new ImageData(width, height);
  const out = image.data;
  const scale = 255 / Math.max(1, hi - lo);
  for (let i = 0; i < values.length; i++) {
    const k = 3 * Math.max(0, Math.min(255, Math.round((values[i] - lo) * scale)));
    out[4 * i] = COLOUR_MAP[k]; out[4 * i + 1] = COLOUR_MAP[k + 1]; out[4 * i + 2] = COLOUR_MAP[k + 2]; out[4 * i + 3] = 255;
  }
  return image;
}

function drawLegend(canvas) {
  const g = canvas.getContext('2d');
  const image = g.createImageData(canvas.width, canvas.height);
  for (let x = 0; x < canvas.width; x++) {
    const k = 3 * Math.round((255 * x) / (canvas.width - 1));
    for (let y = 0; y < canvas.height; y++) {
      const at = 4 * (y * canvas.width + x);
      image.data[at] = COLOUR_MAP[k]; image.data[at + 1] = COLOUR_MAP[k + 1]; image.data[at + 2] = COLOUR_MAP[k + 2];
      image.data[at + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
}

// The picture, its caption and, for mono16, the legend with the range.
function makeImageView(channel, view) {
  const layout = channel.info.layout;
  const unit = layout.unit ? ` ${layout.unit}` : '';
  channel.unit = unit;
  channel.canvas = element('canvas', { class: 'picture', width: 1, height: 1, 'data-image': layout.name });
  channel.caption = element('figcaption', { text: 'no image yet' });
  channel.readout = element('p', { class: 'readout', text: 'point at the image for a pixel\'s value' });
  view.append(element('figure', {}, element('p', { class: 'image-title', text: layout.name }), channel.canvas,
    channel.caption, channel.readout));
  channel.pointer = null;
  channel.canvas.addEventListener('pointermove', (event) => {
    const box = channel.canvas.getBoundingClientRect();
    channel.pointer = {
      x: Math.floor(((event.clientX - box.left) / box.width) * channel.canvas.width),
      y: Math.floor(((event.clientY - box.top) / box.height) * channel.canvas.height),
    };
    showPixel(channel);
  });
  channel.canvas.addEventListener('pointerleave', () => { channel.pointer = null; showPixel(channel); });
  if (layout.pixel_format !== 'mono16') return;

  channel.range = { auto: true, lo: 0, hi: 0 };
  const legend = element('canvas', { class: 'legend', width: 256, height: 12 });
  drawLegend(legend);
  channel.rangeLo = element('input', { type: 'number', class: 'range-lo', step: '1', disabled: '' });
  channel.rangeHi = element('input', { type: 'number', class: 'range-hi', step: '1', disabled: '' });
  const auto = element('input', { type: 'checkbox', class: 'range-auto', checked: '' });
  const applyRange = () => {
    channel.range.auto = auto.checked;
    channel.rangeLo.disabled = auto.checked;
    channel.rangeHi.disabled = auto.checked;
    const lo = Number(channel.rangeLo.value), hi = Number(channel.rangeHi.value);
    if (!auto.checked && Number.isFinite(lo) && Number.isFinite(hi) && hi > lo) {
      channel.range.lo = lo; channel.range.hi = hi;
    }
    redrawImage(channel);
  };
  for (const input of [auto, channel.rangeLo, channel.rangeHi]) input.addEventListener('change', applyRange);
  view.append(element('div', { class: 'colour-range' },
    element('span', {}, channel.rangeLo, unit), legend, element('span', {}, channel.rangeHi, unit),
    element('label', {}, auto, ' auto (the frame\'s range)')));
}

function showPixel(channel) {
  const frame = channel.frame;
  const p = channel.pointer;
  const node = channel.readout;
  if (!frame || !p || p.x < 0 || p.y < 0 || p.x >= frame.width || p.y >= frame.height) {
    node.textContent = 'point at the image for a pixel\'s value';
    delete node.dataset.value;
    return;
  }
  const value = frame.values[p.y * frame.width + p.x];
  node.textContent = `x ${p.x}, y ${p.y}: ${value}${channel.unit} (frame ${frame.sequence})`;
  Object.assign(node.dataset, { x: p.x, y: p.y, value, sequence: frame.sequence });
}

function redrawImage(channel) {
  const frame = channel.frame;
  if (!frame) return;
  const { width, height, values } = frame;
  let shown = '';
  let pixels;
  if (channel.range) {
    if (channel.range.auto) {
      Object.assign(channel.range, frame.range);
      channel.rangeLo.value = String(frame.range.lo);
      channel.rangeHi.value = String(frame.range.hi);
    }
    pixels = colourPixels(values, width, height, channel.range.lo, channel.range.hi);
    shown = `, ${channel.range.lo} to ${channel.range.hi}${channel.unit} in colour`;
  } else {
    pixels = greyPixels(values, width, height);
  }
  if (channel.canvas.width !== width || channel.canvas.height !== height) {
    channel.canvas.width = width; channel.canvas.height = height;
  }
  channel.canvas.getContext('2d').putImageData(pixels, 0, 0);
  channel.canvas.dataset.sequence = String(frame.sequence);
  channel.caption.textContent = `${width} × ${height}, frame ${frame.sequence}${shown}`;
  showPixel(channel);
}

// The next image follows as soon as one is drawn, at most every
// IMAGE_PACE ms (the tool keeps a copy every 40 ms); after a few fetches
// that bring nothing new the channel waits for the next tick to name one.
const IMAGE_PACE = 40;
const IMAGE_IDLE_FETCHES = 3;

// One chain of fetches a channel: a tick that names a new image starts
// one only when none is under way or waiting.
function wantImage(channel, number) {
  if (number !== channel.drawn && !channel.fetching && !channel.fetchTimer) fetchImage(channel);
}

async function fetchImage(channel) {
  channel.fetching = true;
  let again = false;
  try {
    const reply = await fetch(`/api/image/${channel.info.channel}`, { cache: 'no-store' });
    if (reply.status !== 200) return;
    const width = Number(reply.headers.get('X-Image-Width'));
    const height = Number(reply.headers.get('X-Image-Height'));
    const bytesPerPixel = Number(reply.headers.get('X-Image-Bytes-Per-Pixel'));
    const sequence = Number(reply.headers.get('X-Image-Sequence'));
    const bytes = new Uint8Array(await reply.arrayBuffer());
    if (bytes.length !== width * height * bytesPerPixel) return;
    await new Promise((resolve) => requestAnimationFrame(resolve));
    const values = pixelValues(bytes, width * height, bytesPerPixel);
    const number = Number(reply.headers.get('X-Image-Number'));
    channel.idleFetches = number === channel.drawn ? (channel.idleFetches ?? 0) + 1 : 0;
    again = channel.idleFetches < IMAGE_IDLE_FETCHES;
    if (number === channel.drawn) return;
    channel.frame = { width, height, sequence, values, range: bytesPerPixel === 2 ? valueRange(values) : null };
    channel.drawn = number;
    redrawImage(channel);
  } catch (error) {
    channel.caption.textContent = `image not fetched: ${error.message}`;
  } finally {
    channel.fetching = false;
    if (again) {
      channel.fetchTimer = setTimeout(() => {
        channel.fetchTimer = null;
        fetchImage(channel);
      }, IMAGE_PACE);
    }
  }
}
