// The settings records, one form each; a write sends only the changed
// fields and shows the record read back.
'use strict';

// One form per settings record; a field the user has changed keeps its
// text when the device's values arrive again.
function showSettings(settings) {
  const box = $('settings');
  for (const [record, value] of Object.entries(settings ?? {})) {
    let form = box.querySelector(`form[data-record="${record}"]`);
    if (!form) {
      form = element('form', { class: 'record', 'data-record': record },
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
        input = element('input', { name: field, autocomplete: 'off' });
        input.addEventListener('input', () => input.classList.toggle('changed', input.value !== input.dataset.device));
        table.append(element('tr', {}, element('th', {}, element('label', { text: field })), element('td', {}, input)));
      }
      input.dataset.device = String(current);
      if (!input.classList.contains('changed')) input.value = String(current);
    }
  }
}

// Sends only the fields that were changed; the tool reads the record,
// changes them and writes it back, as `kiv set` does.
async function writeSettings(form) {
  const record = form.dataset.record;
  const result = form.querySelector('.result');
  const fields = {};
  for (const input of form.querySelectorAll('input.changed')) fields[input.name] = input.value;
  if (Object.keys(fields).length === 0) return showResult(result, 'nothing changed', false);
  try {
    const back = await post(`/api/settings/${record}`, fields);
    for (const input of form.querySelectorAll('input')) input.classList.remove('changed');
    showSettings({ [record]: back });
    showResult(result, `written, read back ${clockText(Date.now())}`, false);
  } catch (error) {
    showResult(result, error.message, true);
  }
}

