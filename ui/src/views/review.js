// The review editor's markup: the back and save buttons, the status line, and one card per
// editor entry with its text fields and the two segmented controls.

import { escapeAttr, escapeHtml } from '../html.js';
import { formatTime, label } from '../queries.js';
import { REPEAT_KINDS, WEEKDAYS, ruleChoice, ruleWords } from '../repeat-rule.js';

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

/** The caption of each field of a change, as the editor names it. */
export const FIELD_CAPTIONS = {
  content: '内容',
  timeMillis: '时间',
  timeText: '时间原文',
  location: '地点',
  importance: '重要性',
  necessity: '必要性',
  note: '备注',
  repeat: '重复',
};

/** How one side of a clash reads: a time as a time, a rating by its label, nothing as "（空）". */
export function clashValue(field, value) {
  if (value === null || value === undefined || value === '') return '（空）';
  if (field === 'timeMillis') return formatTime(value) || '（空）';
  if (field === 'importance' || field === 'necessity') return label(field, value);
  if (field === 'repeat') return ruleWords(value) || text(value);
  return text(value);
}

// The clashes of a refused save: per field both versions and the choice between them.
function clashBlock(conflict) {
  const rows = conflict.clashes.map((clash) => {
    const field = escapeAttr(clash.field);
    const button = (keep, caption) => `<button type="button"${clash.choice === keep ? ' class="on"' : ''} data-clash="${field}" data-keep="${keep}">${caption}</button>`;
    return `<div class="clash" data-clash-field="${field}"><strong>${escapeHtml(FIELD_CAPTIONS[clash.field] || clash.field)}</strong>`
      + `<p class="mine">我的：${escapeHtml(clashValue(clash.field, clash.mine))}</p>`
      + `<p class="theirs">对方的：${escapeHtml(clashValue(clash.field, clash.theirs))}</p>`
      + `<div class="seg">${button('mine', '保留我的')}${button('theirs', '用对方的')}</div></div>`;
  });
  const others = (conflict.others || []).map((field) => FIELD_CAPTIONS[field] || field);
  const note = others.length ? `<p class="quiet">其他设备还改了${escapeHtml(others.join('、'))}，已填在下面。</p>` : '';
  return `<div class="card clashes" role="group" aria-label="与其他设备的改动不同之处">${rows.join('')}${note}</div>`;
}

// What the editor says about the item's other versions: the clashes, or that it was deleted.
function conflictBlock(s) {
  const conflict = s.conflict;
  if (!conflict || conflict.id !== s.editingId) return '';
  if (conflict.gone) {
    return '<div class="card alert gone"><p class="status bad" role="alert">这条待办已在其他设备上删除了。可以把你的版本另存为新待办。</p>'
      + '<button id="save-as-new" class="btn" type="button">另存为新待办</button></div>';
  }
  return conflict.clashes.length ? clashBlock(conflict) : '';
}

const QUICK = [['today', '今天'], ['tomorrow', '明天'], ['monday', '下周一'], ['clear', '清除']];
const DAY_CAPTIONS = ['一', '二', '三', '四', '五', '六', '日'];

// The date and time-of-day controls of the entry's time (its local text in `time`), with the
// quick choices.
function timeBlock(e) {
  const time = typeof e.time === 'string' ? e.time : '';
  const quick = QUICK.map(([value, caption]) => `<button type="button" data-quick="${value}">${caption}</button>`).join('');
  return `<div class="field time-pick"><span>时间</span><div class="row">`
    + `<input type="date" data-time="date" aria-label="日期" value="${escapeAttr(time.slice(0, 10))}">`
    + `<input type="time" data-time="clock" aria-label="时刻" value="${escapeAttr(time.slice(11, 16))}"></div>`
    + `<div class="seg quick">${quick}</div></div>`;
}

// The repeat control: the choices it can make, a rule it cannot make in its words (kept while
// chosen), and for a weekly rule its weekdays.
function repeatBlock(e) {
  const rule = e.repeat || null;
  const choice = ruleChoice(rule);
  const other = choice.kind === 'other' ? rule : e.otherRepeat;
  const options = REPEAT_KINDS.map(([kind, caption]) => `<option value="${kind}"${choice.kind === kind ? ' selected' : ''}>${caption}</option>`);
  if (other) {
    const words = ruleWords(other) || other;
    options.push(`<option value="other"${choice.kind === 'other' ? ' selected' : ''}>${escapeHtml(words)}（不变）</option>`);
  }
  let days = '';
  if (choice.kind === 'weekly' || choice.kind === 'workdays') {
    const buttons = WEEKDAYS.map((day, i) => `<button type="button"${choice.days.includes(day) ? ' class="on"' : ''} data-weekday="${day}">周${DAY_CAPTIONS[i]}</button>`);
    days = `<div class="seg weekdays">${buttons.join('')}</div>`;
  }
  return `<div class="field repeat-pick"><span>重复</span><select data-repeat aria-label="重复">${options.join('')}</select>${days}</div>`;
}

function card(entry, index) {
  const e = entry && typeof entry === 'object' ? entry : {};
  // The parser drops one newline right after <textarea>; this one, so content keeps its own.
  const area = `<textarea rows="2" data-field="content">\n${escapeHtml(text(e.content))}</textarea>`;
  return `<div class="card item-edit" data-index="${index}">
<strong>事项 ${index + 1}</strong>
${field('内容', area)}
${field('时间原文', input('timeText', e.timeText))}
${timeBlock(e)}
${repeatBlock(e)}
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
${editing ? conflictBlock(s) : ''}${entries.map(card).join('\n')}
</div>`;
}
