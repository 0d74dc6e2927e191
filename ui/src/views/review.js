// The review editor's markup: the back and save buttons, the status line, and one card per
// editor entry with its text fields and the two segmented controls.

import { escapeAttr, escapeHtml } from '../html.js';

const IMPORTANCE = [['high', 'medium', 'low'], ['高', '中', '低']];
const NECESSITY = [['must', 'should', 'optional'], ['必须', '应该', '可选']];

function text(value) {
  return value === null || value === undefined ? '' : String(value);
}

/**
 * One segmented control: a `seg` block with a button per value, in order, the one equal to
 * `current` lit (`on`); none is lit when `current` is none of the values.
 */
export function seg(field, values, labels, current) {
  const buttons = values.map((value, i) => {
    const on = value === current ? ' class="on"' : '';
    return `<button type="button"${on} data-seg="${escapeAttr(field)}" data-value="${escapeAttr(value)}">${escapeHtml(labels[i])}</button>`;
  });
  return `<div class="seg">${buttons.join('')}</div>`;
}

function field(caption, control) {
  return `<label class="field"><span>${caption}</span>${control}</label>`;
}

function input(name, value) {
  return `<input type="text" data-field="${name}" value="${escapeAttr(text(value))}">`;
}

function card(entry, index) {
  const e = entry && typeof entry === 'object' ? entry : {};
  // The parser drops one newline right after <textarea>; this one, so content keeps its own.
  const area = `<textarea rows="2" data-field="content">\n${escapeHtml(text(e.content))}</textarea>`;
  return `<div class="card item-edit" data-index="${index}">
<strong>事项 ${index + 1}</strong>
${field('内容', area)}
${field('时间原文', input('timeText', e.timeText))}
${field('地点', input('location', e.location))}
${seg('importance', ...IMPORTANCE, e.importance || 'medium')}
${seg('necessity', ...NECESSITY, e.necessity || 'should')}
${field('备注', input('note', e.note))}
</div>`;
}

/** The review editor for `s.parsed`, `s.editingId` and `s.status`. */
export function reviewView(s) {
  const entries = Array.isArray(s.parsed) ? s.parsed : [];
  const editing = s.editingId !== null && s.editingId !== undefined;
  return `<div class="review">
<div class="row"><button id="back" class="ghost" type="button">返回</button><button id="save-parsed" class="btn" type="button">${editing ? '保存修改' : '保存'}</button></div>
<p class="status">${escapeHtml(s.status)}</p>
${entries.map(card).join('\n')}
</div>`;
}
