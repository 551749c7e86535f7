// The page's few helpers for its elements, shared by every module.
export const $ = (id) => document.getElementById(id);

// A click on the control id runs fn. The control keeps the focus, so Enter
// or Space acts on it again, and only on it.
export function onClick(id, fn) {
  $(id).addEventListener('click', () => fn());
}

// A line of text for the player in el: an error shows as one ('bad'), an
// answer that went well as such ('good'), anything else plainly.
export function tell(el, text, kind = '') {
  el.textContent = text;
  el.classList.toggle('bad', kind === 'bad');
  el.classList.toggle('good', kind === 'good');
}

// A box that keeps the focus while it is open: Tab and Shift+Tab go round
// its own usable controls, never to the page behind it; Escape calls
// onEscape where one is given.
export function keepFocusIn(box, onEscape = null) {
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && onEscape) {
      onEscape();
      e.stopPropagation();
      return;
    }
    if (e.key !== 'Tab') return;
    const all = [...box.querySelectorAll('button, input')].filter((b) => !b.disabled && b.offsetParent);
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : (at === all.length - 1 ? 0 : at + 1);
    all[next].focus();
    e.preventDefault();
  });
}
