// The pose in 3D with three.js: the trajectory in its pieces (pose.js), the
// device's axes at its latest pose and, fixed to the device, the IMU, camera
// and ToF frames from the calibration's extrinsics. The pose is taken as
// the IMU's (the body frame the extrinsics are given in), so the camera's
// frame is the pose times cam2imu and the ToF's the pose times tof2imu.
//
// A module (three.js ships as one), loaded after the plain scripts: it
// registers window.kivPose3d, which pose.js and device.js call, and takes
// what they already have. Drawn only when something changed.
import * as THREE from '/three/three.module.js';

const HEIGHT = 420;
const FRAME_COLOURS = { x: 0xd62e2e, y: 0x2ea043, z: 0x2e6bd6 };

// Axes that stay readable over a white background: red x, green y, blue z.
function axes(length) {
  const points = [];
  const colours = [];
  for (const [axis, colour] of Object.entries(FRAME_COLOURS)) {
    const end = new THREE.Vector3(axis === 'x' ? length : 0, axis === 'y' ? length : 0, axis === 'z' ? length : 0);
    points.push(0, 0, 0, end.x, end.y, end.z);
    const c = new THREE.Color(colour);
    colours.push(c.r, c.g, c.b, c.r, c.g, c.b);
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(points, 3));
  geometry.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
  return new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ vertexColors: true }));
}

function label(text) {
  const canvas = document.createElement('canvas');
  canvas.width = 128; canvas.height = 32;
  const g = canvas.getContext('2d');
  g.font = '22px sans-serif';
  g.fillStyle = '#1d2330';
  g.fillText(text, 4, 24);
  // Of one size on the screen, however far the frame is.
  const sprite = new THREE.Sprite(new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(canvas), depthTest: false,
    sizeAttenuation: false }));
  sprite.scale.set(0.16, 0.04, 1);
  sprite.center.set(0, 0);
  return sprite;
}

// The frames share an origin, or nearly: each name sits at the end of
// another of its axes, so the names do not cover one another.
function labelledFrame(name, length, axis) {
  const frame = new THREE.Group();
  frame.name = name;
  frame.add(axes(length));
  const tag = label(name);
  tag.position.set(axis === 'x' ? length : 0, axis === 'y' ? length : 0, axis === 'z' ? length : 0);
  frame.add(tag);
  return frame;
}

// [R|t], three rows of four, as the calibration shows it.
function transform(rows) {
  if (!Array.isArray(rows) || rows.length !== 3 || !rows.every((r) => Array.isArray(r) && r.length === 4)) return null;
  const m = new THREE.Matrix4();
  m.set(...rows[0], ...rows[1], ...rows[2], 0, 0, 0, 1);
  return m;
}

class PoseScene {
  constructor(canvas, note) {
    this.canvas = canvas;
    this.note = note;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(1);
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0xfbfcfe);
    this.camera = new THREE.PerspectiveCamera(50, 2, 0.01, 1000);
    this.camera.up.set(0, 0, 1);  // the device's z points up
    const grid = new THREE.GridHelper(10, 20, 0xb0b6c3, 0xe1e4ea);
    grid.rotation.x = Math.PI / 2;
    this.scene.add(grid, axes(1));

    this.path = new THREE.LineSegments(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: 0x2e6bd6 }));
    this.scene.add(this.path);
    this.device = labelledFrame('device', 0.6, 'z');
    this.device.visible = false;
    this.imu = labelledFrame('IMU', 0.25, 'x');
    this.cameraFrame = labelledFrame('camera', 0.3, 'z');
    this.tof = labelledFrame('ToF', 0.3, 'y');
    for (const frame of [this.imu, this.cameraFrame, this.tof]) {
      frame.visible = false;
      frame.matrixAutoUpdate = false;
      this.device.add(frame);
    }
    this.imu.visible = true;
    this.scene.add(this.device);

    this.mode = 'orbit';
    this.azimuth = -Math.PI / 3;
    this.elevation = 0.6;
    this.distance = 8;
    this.target = new THREE.Vector3();
    this.centre = new THREE.Vector3();
    this.pieces = 0;
    this.renders = 0;
    this.wirePointer();
    this.resize();
  }

  // Drag turns the view around its target, the wheel brings it nearer.
  wirePointer() {
    let dragging = null;
    this.canvas.addEventListener('pointerdown', (event) => {
      dragging = { x: event.clientX, y: event.clientY };
      this.canvas.setPointerCapture(event.pointerId);
    });
    this.canvas.addEventListener('pointermove', (event) => {
      if (!dragging) return;
      this.azimuth -= (event.clientX - dragging.x) * 0.01;
      this.elevation = Math.min(1.5, Math.max(-1.5, this.elevation + (event.clientY - dragging.y) * 0.01));
      dragging = { x: event.clientX, y: event.clientY };
      this.draw();
    });
    this.canvas.addEventListener('pointerup', () => { dragging = null; });
    this.canvas.addEventListener('wheel', (event) => {
      event.preventDefault();
      this.distance = Math.min(200, Math.max(0.5, this.distance * Math.exp(event.deltaY * 0.001)));
      this.zoomed = true;
      this.draw();
    }, { passive: false });
  }

  resize() {
    const width = Math.max(300, this.canvas.parentElement.clientWidth - 2);
    this.renderer.setSize(width, HEIGHT, true);
    this.camera.aspect = width / HEIGHT;
    this.camera.updateProjectionMatrix();
    this.draw();
  }

  setMode(mode) {
    this.mode = mode;
    this.draw();
  }

  setCalibration(calibration) {
    for (const [frame, name] of [[this.cameraFrame, 'cam2imu'], [this.tof, 'tof2imu']]) {
      const m = transform(calibration?.[name]);
      frame.visible = m !== null;
      if (m) frame.matrix.copy(m);
    }
    this.draw();
  }

  update(track) {
    const segments = [];
    const box = new THREE.Box3();
    for (const piece of track.pieces)
      for (let i = 0; i < piece.length; i++) {
        const p = piece[i];
        box.expandByPoint(new THREE.Vector3(p[1], p[2], p[3]));
        if (i > 0) segments.push(piece[i - 1][1], piece[i - 1][2], piece[i - 1][3], p[1], p[2], p[3]);
      }
    this.path.geometry.dispose();
    this.path.geometry = new THREE.BufferGeometry();
    this.path.geometry.setAttribute('position', new THREE.Float32BufferAttribute(segments, 3));
    this.pieces = track.pieces.length;
    const latest = track.last;
    if (latest) {
      this.device.visible = true;
      this.device.position.set(latest[1], latest[2], latest[3]);
      const [w, x, y, z] = poseRow.orientation(latest);
      this.device.quaternion.set(x, y, z, w).normalize();
    }
    if (!box.isEmpty()) {
      box.getCenter(this.centre);
      // The whole path in view until the user zooms.
      if (!this.zoomed) this.distance = Math.max(4, 1.3 * box.getSize(new THREE.Vector3()).length());
    }
    this.draw();
  }

  draw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.render();
    });
  }

  render() {
    // Follow keeps the device in the middle; orbit keeps the path there.
    this.target.copy(this.mode === 'follow' && this.device.visible ? this.device.position : this.centre);
    const flat = Math.cos(this.elevation) * this.distance;
    this.camera.position.set(this.target.x + flat * Math.cos(this.azimuth), this.target.y + flat * Math.sin(this.azimuth),
      this.target.z + Math.sin(this.elevation) * this.distance);
    this.camera.lookAt(this.target);
    this.renderer.render(this.scene, this.camera);
    this.renders += 1;
    this.canvas.dataset.renders = String(this.renders);
  }
}

function start() {
  const canvas = document.getElementById('scene-canvas');
  const note = document.getElementById('scene-note');
  let scene;
  try {
    scene = new PoseScene(canvas, note);
  } catch (error) {
    // Without WebGL the 2D views of the pose channel still show the path.
    note.textContent = `no 3D view: ${error.message}`;
    return;
  }
  for (const input of document.querySelectorAll('input[name="scene-mode"]'))
    input.addEventListener('change', () => { if (input.checked) scene.setMode(input.value); });
  window.addEventListener('resize', () => scene.resize());
  window.kivPose3d = {
    update: (track) => scene.update(track),
    setCalibration: (calibration) => scene.setCalibration(calibration),
    // For the page's test: where the view looks, the mode and the pieces drawn.
    probe: () => ({ target: scene.target.toArray(), mode: scene.mode, pieces: scene.pieces, renders: scene.renders }),
  };
  // What the plain scripts had before this module loaded.
  if (typeof deviceCalibration !== 'undefined') scene.setCalibration(deviceCalibration);
  for (const channel of channels.values()) if (channel.kind === 'pose') scene.update(channel.track);
}

start();
