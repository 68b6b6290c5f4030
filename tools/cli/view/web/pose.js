// A pose channel: its trajectory from above and from the side.
'use strict';

// Both views keep one scale for their two axes, so the path is not distorted.
function drawTrack(canvas, points, a, b) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (points.length === 0) return;
  let minA = Infinity, maxA = -Infinity, minB = Infinity, maxB = -Infinity;
  for (const p of points) {
    minA = Math.min(minA, p[a]); maxA = Math.max(maxA, p[a]);
    minB = Math.min(minB, p[b]); maxB = Math.max(maxB, p[b]);
  }
  const margin = 14;
  const span = Math.max(maxA - minA, maxB - minB, 0.1);
  const scale = Math.min(canvas.width, canvas.height) - 2 * margin;
  const x = (v) => margin + ((v - minA) / span) * scale + (canvas.width - 2 * margin - ((maxA - minA) / span) * scale) / 2;
  const y = (v) => canvas.height - margin - ((v - minB) / span) * scale - (canvas.height - 2 * margin - ((maxB - minB) / span) * scale) / 2;
  g.strokeStyle = '#2e6bd6'; g.lineWidth = 1.5;
  g.beginPath();
  points.forEach((p, i) => (i ? g.lineTo(x(p[a]), y(p[b])) : g.moveTo(x(p[a]), y(p[b]))));
  g.stroke();
  const last = points[points.length - 1];
  g.fillStyle = '#d62e2e';
  g.beginPath(); g.arc(x(last[a]), y(last[b]), 4, 0, 2 * Math.PI); g.fill();
  g.fillStyle = '#667085'; g.font = '11px sans-serif';
  g.fillText(`${span.toFixed(2)} m across`, 4, 12);
}

// Rows start with the device's stamp on the host's clock (Unix seconds).
function addPoses(channel, poses, now) {
  const data = channel.poseData;
  for (const p of poses) {
    channel.track.push(p);
    for (let i = 0; i < 4; i++) data[i].push(p[i]);
  }
  trimBefore(data, now / 1000 - SAMPLE_WINDOW);
  channel.position.setData(data);
  if (channel.track.length > 6000) channel.track.splice(0, channel.track.length - 6000);
  drawTrack(channel.above, channel.track, 1, 2);
  drawTrack(channel.side, channel.track, 1, 3);
}

