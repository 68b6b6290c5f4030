// Helpers every part of the page uses: building elements, showing times
// and numbers, posting to the tool and showing what a post came to. The
// page's scripts are plain scripts loaded in order (index.html); each adds
// its part and view.js, last, starts the feed.
'use strict';

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'text') node.textContent = value;
    // Through the style object: the page's policy refuses style attributes.
    else if (key === 'style') node.style.cssText = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

function clockText(millis) {
  const d = new Date(millis);
  const pad = (n, w = 2) => String(n).padStart(w, '0');
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}


function numberText(value) {
  if (value === null || value === undefined) return '–';
  if (typeof value !== 'number') return String(value);
  return Number.isInteger(value) ? String(value) : value.toPrecision(6).replace(/\.?0+$/, '');
}

async function post(path, body) {
  const reply = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}) });
  const answer = await reply.json().catch(() => ({ error: `status ${reply.status}` }));
  if (!reply.ok) {
    const error = new Error(answer.error ?? `status ${reply.status}`);
    error.answer = answer;
    throw error;
  }
  return answer;
}

function showResult(node, text, failed) {
  node.textContent = text;
  node.classList.toggle('failed', failed);
  node.classList.toggle('done', !failed);
}

