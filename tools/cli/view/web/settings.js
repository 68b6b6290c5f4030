// The settings records, one form each, with a control by the field's type:
// a switch as a toggle, a number checked as it is typed against the field's
// range, text as it is. A write sends only the changed fields and shows the
// record read back; a value the tool or the device refuses is named beside
// its field.
'use strict';

const INT32 = { min: -2147483648, max: 2147483647 };
const PORT = { kind: 'number', min: 1, max: 65535 };
const SWITCH = { kind: 'switch' };
const POSITION = { kind: 'number', min: 0, max: INT32.max };

// What each field of the device's records holds; a field not named here
// takes its kind from its value.
const SETTING_FIELDS = {
  network: { commandPort: PORT, heartbeatPort: PORT, udpPort: PORT },
  smart: { gray_image_enable: SWITCH, imu_enable: SWITCH, tof_enable: SWITCH, tof_deep_image_enable: SWITCH,
    tof_amp_image_enable: SWITCH },
  osd: { display: SWITCH, x: POSITION, y: POSITION, dispaly_feature_pots: SWITCH },
};

function fieldType(record, field, value) {
  return SETTING_FIELDS[record]?.[field] ??
    (typeof value === 'number' ? { kind: 'number', ...INT32 } : { kind: 'text' });
}

// Why the text is not a value of the field; empty when it is one.
function numberProblem(text, type) {
  if (!/^-?\d+$/.test(text.trim())) return `a whole number from ${type.min} to ${type.max}`;
  const value = Number(text);
  if (value < type.min || value > type.max) return `out of range: ${type.min} to ${type.max}`;
  return '';
}

function makeControl(record, field, type) {
  if (type.kind === 'switch') {
    const input = element('input', { type: 'checkbox', role: 'switch', class: 'switch', name: field });
    input.addEventListener('change', () => markChanged(input));
    return input;
  }
  const input = element('input', { name: field, autocomplete: 'off', spellcheck: 'false' });
  if (type.kind === 'number') {
    Object.assign(input.dataset, { min: type.min, max: type.max });
    input.inputMode = 'numeric';
    input.title = `${type.min} to ${type.max}`;
  }
  input.addEventListener('input', () => {
    markChanged(input);
    const problem = type.kind === 'number' && input.classList.contains('changed') ? numberProblem(input.value, type) : '';
    showFieldError(input, problem ? `refused: ${problem}` : '');
  });
  return input;
}

function controlValue(input) {
  return input.type === 'checkbox' ? (input.checked ? 1 : 0) : input.value;
}

function markChanged(input) {
  input.classList.toggle('changed', String(controlValue(input)) !== input.dataset.device);
}

function showDeviceValue(input, current) {
  input.dataset.device = String(current);
  if (input.classList.contains('changed')) return;
  if (input.type === 'checkbox') input.checked = Number(current) !== 0;
  else input.value = String(current);
}

function showFieldError(input, text) {
  const note = input.closest('tr').querySelector('.field-error');
  note.textContent = text;
  input.classList.toggle('invalid', text !== '');
}

// One form per settings record; a field the user has changed keeps its
// value when the device's values arrive again.
function showSettings(settings) {
  const box = $('settings');
  for (const [record, value] of Object.entries(settings ?? {})) {
    let form = box.querySelector(`form[data-record="${record}"]`);
    if (!form) {
      form = element('form', { class: 'record', 'data-record': record, novalidate: '' },
        element('h3', { text: record }), element('table', { class: 'pairs' }),
        element('button', { type: 'submit', text: `Write ${record}` }), ' ',
        element('span', { class: 'result' }));
      form.addEventListener('submit', (event) => { event.preventDefault(); writeSettings(form); });
      box.append(form);
    }
    const table = form.querySelector('table');
    if (!value) {
      table.replaceChildren(element('tr', { class: 'not-read' }, element('td', { text: 'not read' })));
      continue;
    }
    table.querySelector('tr.not-read')?.remove();
    for (const [field, current] of Object.entries(value)) {
      let input = form.querySelector(`input[name="${field}"]`);
      if (!input) {
        const type = fieldType(record, field, current);
        input = makeControl(record, field, type);
        const range = type.kind === 'number' ? element('small', { text: ` ${type.min} to ${type.max}` }) : '';
        table.append(element('tr', { 'data-kind': type.kind },
          element('th', {}, element('label', { text: field })), element('td', {}, input, range),
          element('td', { class: 'field-error' })));
      }
      showDeviceValue(input, current);
    }
  }
}

// The field a refusal names: the tool's "field" member, else a field of
// the form named in the message.
function refusedField(form, error) {
  const named = error.answer?.field;
  if (named && form.querySelector(`input[name="${named}"]`)) return named;
  for (const input of form.querySelectorAll('input'))
    if (new RegExp(`\\b${input.name}\\b`).test(error.message)) return input.name;
  return null;
}

// Sends only the fields that were changed, numbers as numbers; the tool
// reads the record, changes them and writes it back, as `kiv set` does. A
// change that moves the device (the tool answers with a "confirm" question)
// is sent again once the user agrees.
async function writeSettings(form, confirm = false) {
  const record = form.dataset.record;
  const result = form.querySelector('.result');
  const changed = [...form.querySelectorAll('input.changed')];
  if (changed.length === 0) return showResult(result, 'nothing changed', false);
  if (form.querySelector('input.invalid'))
    return showResult(result, 'not written: a value is refused (see beside the field)', true);
  const fields = {};
  for (const input of changed) {
    const value = controlValue(input);
    fields[input.name] = input.dataset.min !== undefined ? Number(value) : value;
  }
  for (const input of form.querySelectorAll('input')) showFieldError(input, '');
  if (confirm) fields.confirm = true;
  try {
    const back = await post(`/api/settings/${record}`, fields);
    for (const input of form.querySelectorAll('input')) input.classList.remove('changed');
    showSettings({ [record]: back });
    showResult(result, `written, read back ${clockText(Date.now())}`, false);
  } catch (error) {
    const question = error.answer?.confirm;
    if (question && !confirm) {
      if (window.confirm(question)) return writeSettings(form, true);
      return showResult(result, 'not written: the move was not confirmed', true);
    }
    const field = refusedField(form, error);
    if (field) showFieldError(form.querySelector(`input[name="${field}"]`), `refused: ${error.message}`);
    showResult(result, `not written: ${error.message}`, true);
  }
}
