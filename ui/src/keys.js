// The document's key handler: Escape goes back to the list or collapses the expanded card; "n"
// and "/" move the focus to the capture and search inputs.

import { refreshList } from './list.js';
import { render } from './render.js';
import { state } from './state.js';

function typingInField() {
  const active = document.activeElement;
  return active?.tagName === 'INPUT' || active?.tagName === 'TEXTAREA';
}

function focusField(event, id) {
  event.preventDefault();
  document.getElementById(id)?.focus();
}

/**
 * Handles one key press on the document. Escape acts whatever has the focus and whatever
 * modifiers are held; every other key is ignored while an input or text area has the focus and
 * while Meta, Ctrl or Alt is held (Shift is not checked, so "N" works as "n"). Nothing acts while
 * an input method is composing.
 */
export function onKey(event) {
  // While an input method composes (a Chinese candidate list is open), its keys are its own.
  if (event.isComposing || event.keyCode === 229) return;
  if (event.key === 'Escape') {
    if (state.view !== 'list') {
      state.view = 'list';
      state.editingId = null;
      render();
    } else if (state.expandedId !== null && state.expandedId !== undefined) {
      state.expandedId = null;
      refreshList();
    }
    return; // neither hides the menu nor clears the search
  }
  if (typingInField() || event.metaKey || event.ctrlKey || event.altKey) return;
  if (event.key === 'n' || event.key === 'N') focusField(event, 'capture-text');
  else if (event.key === '/') focusField(event, 'search');
}
