// A pose channel: its trajectory in pieces, drawn from above and from the
// side here and in 3D by view3d.js. Each row is LiveChannel's PoseRow:
// host time, x y z, orientation w x y z, the device's time, the tracking
// state and the run (a count of stream restarts).
'use strict';

const POSE_TRACKING = 2;     // kiv::TrackingState::Tracking
const POSE_TIME_JUMP = 1.0;  // s of the device's time between poses (100 Hz) that break the path
const POSE_POINTS = 6000;    // points kept over all pieces
const TRACKING_NAMES = ['stopped', 'initializing', 'tracking', 'lost'];

// A row of only time and position (x y z) reads as tracked, of one run,
// on the host's time, facing the world's axes.
const poseRow = {
  position: (row) => [row[1], row[2], row[3]],
  orientation: (row) => (row.length >= 8 ? [row[4], row[5], row[6], row[7]] : [1, 0, 0, 0]), // w x y z
  deviceTime: (row) => row[8] ?? row[0],
  state: (row) => row[9] ?? POSE_TRACKING,
  run: (row) => row[10] ?? 0,
};

// A pose does not join the one before when the stream was opened again (a
// reboot or a lost connection), or when the device's clock went back or
// skipped ahead.
function breaksPath(previous, row) {
  if (!previous || poseRow.run(previous) !== poseRow.run(row)) return true;
  const step = poseRow.deviceTime(row) - poseRow.deviceTime(previous);
  return step < 0 || step > POSE_TIME_JUMP;
}

// Poses that are not tracked belong to no piece: the piece ends there.
function addPoseRow(track, row) {
  const previous = track.last;
  track.last = row;
  if (poseRow.state(row) !== POSE_TRACKING) {
    track.open = false;
    return;
  }
  if (!track.open || breaksPath(previous, row)) {
    track.pieces.push([]);
    track.open = true;
  }
  track.pieces[track.pieces.length - 1].push(row);
  track.points += 1;
  track.tracked = row;
}

function trimTrack(track) {
  while (track.points > POSE_POINTS && track.pieces.length > 0) {
    const first = track.pieces[0];
    const drop = Math.min(first.length, track.points - POSE_POINTS);
    first.splice(0, drop);
    track.points -= drop;
    if (first.length === 0) track.pieces.shift();
  }
}

function emptyTrack() { return { pieces: [], points: 0, last: null, tracked: null, open: false }; }

// Both views keep one scale for their two axes, so the path is not distorted.
function drawTrack(canvas, track, a, b) {
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (track.points === 0) return;
  let minA = Infinity, maxA = -Infinity, minB = Infinity, maxB = -Infinity;
  for (const piece of track.pieces)
    for (const p of piece) {
      minA = Math.min(minA, p[a]); maxA = Math.max(maxA, p[a]);
      minB = Math.min(minB, p[b]); maxB = Math.max(maxB, p[b]);
    }
  const margin = 14;
  const span = Math.max(maxA - minA, maxB - minB, 0.1);
  const scale = Math.min(canvas.width, canvas.height) - 2 * margin;
  const x = (v) => margin + ((v - minA) / span) * scale + (canvas.width - 2 * margin - ((maxA - minA) / span) * scale) / 2;
  const y = (v) => canvas.height - margin - ((v - minB) / span) * scale - (canvas.height - 2 * margin - ((maxB - minB) / span) * scale) / 2;
  g.strokeStyle = '#2e6bd6'; g.lineWidth = 1.5;
  for (const piece of track.pieces) {
    g.beginPath();
    piece.forEach((p, i) => (i ? g.lineTo(x(p[a]), y(p[b])) : g.moveTo(x(p[a]), y(p[b]))));
    g.stroke();
  }
  const last = track.tracked;
  g.fillStyle = '#d62e2e';
  g.beginPath(); g.arc(x(last[a]), y(last[b]), 4, 0, 2 * Math.PI); g.fill();
  g.fillStyle = '#667085'; g.font = '11px sans-serif';
  g.fillText(`${span.toFixed(2)} m across`, 4, 12);
}

function showTrackState(channel) {
  const track = channel.track;
  const state = track.last ? TRACKING_NAMES[poseRow.state(track.last)] ?? String(poseRow.state(track.last)) : '–';
  channel.trackState.textContent = `tracking state ${state} · ${track.pieces.length} piece${track.pieces.length === 1 ? '' : 's'} of path`;
  channel.card.dataset.pieces = String(track.pieces.length);
}

// Rows start with the device's stamp on the host's clock (Unix seconds).
function addPoses(channel, poses, now) {
  const data = channel.poseData;
  for (const p of poses) {
    addPoseRow(channel.track, p);
    // An untracked pose leaves a gap in x, y, z over time too.
    const tracked = poseRow.state(p) === POSE_TRACKING;
    data[0].push(p[0]);
    for (let i = 1; i < 4; i++) data[i].push(tracked ? p[i] : null);
  }
  trimBefore(data, now / 1000 - SAMPLE_WINDOW);
  channel.position.setData(data);
  trimTrack(channel.track);
  drawTrack(channel.above, channel.track, 1, 2);
  drawTrack(channel.side, channel.track, 1, 3);
  showTrackState(channel);
  window.kivPose3d?.update(channel.track);
}
