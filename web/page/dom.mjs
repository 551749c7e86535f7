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
