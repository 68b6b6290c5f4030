// The device's side of the page: hardware status, calibration and the
// commands.
'use strict';

// Nested objects and arrays that hold objects as dotted keys (an array's
// items by their index), arrays of plain values kept as one value.
function flatten(value, prefix = '', out = []) {
  const nested = value && typeof value === 'object' &&
    (!Array.isArray(value) || value.some((item) => item && typeof item === 'object'));
  if (nested) {
    for (const [key, inner] of Object.entries(value)) flatten(inner, prefix ? `${prefix}.${key}` : key, out);
  } else {
    out.push([prefix, Array.isArray(value) ? JSON.stringify(value) : value]);
  }
  return out;
}

function pairsTable(table, value) {
  table.replaceChildren();
  if (value === null || value === undefined) {
    table.append(element('tr', {}, element('td', { text: 'not read' })));
    return;
  }
  if (typeof value !== 'object') {
    table.append(element('tr', {}, element('td', { text: String(value) })));
    return;
  }
  for (const [key, inner] of flatten(value))
    table.append(element('tr', {}, element('th', { text: key }), element('td', { 'data-key': key, text: numberText(inner) })));
}

// The hardware status, as read at login and again while the page is open.
function showHardwareStatus(time, status) {
  $('device-read').textContent = time ? `read ${clockText(time)}` : '';
  $('device-read').dataset.time = String(time ?? '');
  pairsTable($('hardware-status'), status);
}

// The last calibration read, for the 3D view's sensor frames.
let deviceCalibration = null;

function showCalibration(calibration) {
  deviceCalibration = calibration;
  window.kivPose3d?.setCalibration(calibration);
  const box = $('calibration');
  box.replaceChildren();
  const records = element('div', { class: 'records' });
  for (const [name, value] of Object.entries(calibration ?? {})) {
    const block = element('div', { 'data-record': name }, element('h3', { text: name }));
    // A transform is three rows of four numbers, [R|t].
    const rows = Array.isArray(value) ? value : value?.matrix;
    if (Array.isArray(rows)) {
      const table = element('table', { class: 'matrix' });
      for (const row of rows) table.append(element('tr', {}, ...row.map((v) => element('td', { text: numberText(v) }))));
      block.append(table);
    } else {
      const table = element('table', { class: 'pairs' });
      pairsTable(table, value);
      block.append(table);
    }
    records.append(block);
  }
  box.append(records);
}

async function sendCommand(name, body, label) {
  const result = $('command-result');
  try {
    await post(`/api/command/${name}`, body);
    showResult(result, `${label}: ok (${clockText(Date.now())})`, false);
  } catch (error) {
    showResult(result, `${label}: ${error.message}`, true);
  }
}

function wireCommands() {
  for (const button of document.querySelectorAll('button[data-command]'))
    button.addEventListener('click', () => sendCommand(button.dataset.command, {}, button.textContent));
  $('algorithm-send').addEventListener('click', () => {
    const id = Number($('algorithm-id').value);
    const action = $('algorithm-action').value;
    sendCommand('algorithm', { id, action }, `algorithm ${id} ${action}`);
  });
  $('reboot').addEventListener('click', () => { $('reboot-confirm').hidden = false; });
  $('reboot-no').addEventListener('click', () => { $('reboot-confirm').hidden = true; });
  $('reboot-yes').addEventListener('click', () => {
    $('reboot-confirm').hidden = true;
    sendCommand('reboot', {}, 'reboot');
  });
}

