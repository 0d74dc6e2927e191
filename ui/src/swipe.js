// Swiping a card with a finger: to the right completes it (or opens a completed one again), to the
// left deletes it, with the undo banner as for the cross. The card follows the finger; let go
// before a third of its width (and before 80 px) and it slides back. The gesture only acts through
// the card's own controls (its checkbox and its cross), so it does exactly what a tap on them
// does. Mouse pointers never swipe; a mostly vertical move is the list's scrolling.

// How far a card moves before it counts as swiped, and before the move counts as a swipe at all.
const SLOP = 10;
const AT_LEAST = 80;
const OF_WIDTH = 1 / 3;
// The click that can follow a finger lifted after a swipe (before any new touch) is not the card's.
const CLICK_AFTER_MS = 400;

let drag = null;
let swipedAt = 0;
let swipedCard = null;

function cardUnder(target) {
  if (typeof target?.closest !== 'function') return null;
  if (target.closest('input, button, a, textarea, select')) return null;
  return target.closest('.list .todo');
}

function reset(card) {
  card.classList.remove('swiping');
  card.classList.add('settling');
  card.style.transform = '';
  delete card.dataset.swipe;
  card.addEventListener('transitionend', () => card.classList.remove('settling'), { once: true });
}

function onDown(event) {
  swipedCard = null; // a new touch: any click from here on is its own
  if (event.pointerType === 'mouse' || !event.isPrimary) return;
  const card = cardUnder(event.target);
  if (!card) return;
  drag = { card, pointer: event.pointerId, x: event.clientX, y: event.clientY, dx: 0, moving: false };
}

function onMove(event) {
  if (!drag || event.pointerId !== drag.pointer) return;
  const dx = event.clientX - drag.x;
  const dy = event.clientY - drag.y;
  if (!drag.moving) {
    if (Math.abs(dy) > SLOP && Math.abs(dy) >= Math.abs(dx)) {
      drag = null; // the list scrolls
      return;
    }
    if (Math.abs(dx) < SLOP) return;
    drag.moving = true;
    drag.card.classList.remove('settling');
    drag.card.classList.add('swiping');
  }
  drag.dx = dx;
  drag.card.style.transform = `translateX(${dx}px)`;
  drag.card.dataset.swipe = dx > 0 ? 'done' : 'delete';
}

function onUp(event) {
  if (!drag || event.pointerId !== drag.pointer) return;
  const { card, dx, moving } = drag;
  drag = null;
  if (!moving) return;
  const far = Math.abs(dx) >= Math.min(AT_LEAST, card.offsetWidth * OF_WIDTH) && event.type === 'pointerup';
  reset(card);
  if (far) {
    const control = dx > 0 ? card.querySelector('input[data-done]') : card.querySelector('[data-delete]');
    control?.click();
  }
  // Only now: the control's own click above is the swipe's doing and goes through.
  swipedAt = Date.now();
  swipedCard = card;
}

function onClick(event) {
  if (!swipedCard || Date.now() - swipedAt > CLICK_AFTER_MS) return;
  if (swipedCard.contains(event.target)) {
    event.stopPropagation();
    event.preventDefault();
  }
  swipedCard = null;
}

let bound = false;

/** Listens for swipes on the list's cards (once; the cards may be drawn again at any time). */
export function bindSwipes(root = document) {
  if (bound) return;
  bound = true;
  root.addEventListener('pointerdown', onDown, { passive: true });
  root.addEventListener('pointermove', onMove, { passive: true });
  root.addEventListener('pointerup', onUp);
  root.addEventListener('pointercancel', onUp);
  root.addEventListener('click', onClick, true);
}
