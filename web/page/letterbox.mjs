// Where things go on the page's screen, as plain arithmetic of its size (no
// page needed): the frame's size, scaled by whole steps where that loses
// little (desktop/letterbox.cpp keeps whole scales alone), and the places of
// the touch controls around it, every one wholly on the screen.
export const W = 800;
export const H = 600;

// The frame's size in a w x h box (CSS px, dpr screen pixels each): the
// largest whole number of the screen's own pixels for each of the game's
// where that loses no more than an eighth of the largest size that fits;
// otherwise that largest size, in whole screen pixels (the browser samples
// it nearest-neighbour).
export function frameSize(w, h, dpr = 1) {
  const whole = Math.floor(Math.min((w * dpr) / W, (h * dpr) / H));
  const most = Math.max(4, Math.floor(Math.min(w * dpr, (h * dpr * W) / H) / 4) * 4);
  if (whole >= 1 && whole * W >= (most * 7) / 8) return { w: (whole * W) / dpr, h: (whole * H) / dpr };
  return { w: most / dpr, h: (most * H) / W / dpr };
}

// The room the touch controls need: a column for each thumb in a landscape
// screen, a band below the frame in a portrait one.
export const SIDE = 150;
export const BELOW = 200;
// The small buttons (2, 3, 4, pause, sound): a finger's size.
export const SMALL = 52;
// Where the game's panel is, in parts of the frame [x, y, w, h]: the score
// and the record (20 px texts at y 10, from x 10 to about 700 of 800), and
// the lives in reserve below the score (55 px apart from y 35; five of them).
export const PANEL = [[0, 0, 0.875, 0.06], [0, 0, 0.36, 0.15]];
// The space kept between a control and the screen's edge.
const EDGE = 6;

// Where the stage (the frame's box) goes and whether the touch controls lie
// over the frame: screen { x, y, w, h } (the window less the notches'
// insets), barH the bar's height, touch whether the controls show; noColumns:
// the bar does not fit in the left thumb's column.
export function stageBox(screen, barH, touch, dpr = 1, noColumns = false) {
  const { x: sx, y: sy, w: sw, h: sh } = screen;
  const landscape = sw >= sh;
  if (!touch) return { box: { x: sx, y: sy, w: sw, h: Math.max(1, sh - barH) }, overlay: false, landscape };
  if (landscape) {
    // Columns for the thumbs beside the frame, the bar in the left one,
    // wherever the frame is as large there as with the bar below it and the
    // controls over the frame.
    const columns = frameSize(Math.max(1, sw - 2 * SIDE), sh, dpr);
    const below = frameSize(sw, Math.max(1, sh - barH), dpr);
    const overlay = noColumns || columns.w < below.w;
    if (overlay) return { box: { x: sx, y: sy, w: sw, h: Math.max(1, sh - barH) }, overlay, landscape };
    return { box: { x: sx + SIDE, y: sy, w: sw - 2 * SIDE, h: sh }, overlay, landscape };
  }
  const f = frameSize(sw, sh - barH, dpr);
  const overlay = sh - barH - f.h < BELOW;
  return { box: { x: sx, y: sy, w: sw, h: overlay ? sh - barH : f.h }, overlay, landscape };
}

// The touch controls' places (centre and half-size, CSS px): the stick under
// the left thumb, fire with 2, 3 and 4 in an arc over it under the right,
// pause and sound out of the thumbs' way and off the panel's numbers along
// the frame's top. f: the frame's size in box; frame: its place { x, y, w,
// h } (by default centred in box).
export function controlPlaces(screen, box, f, landscape, overlay, barH, { frame = null } = {}) {
  const fr = frame || { x: box.x + (box.w - f.w) / 2, y: box.y + (box.h - f.h) / 2, w: f.w, h: f.h };
  const { x: sx, y: sy, w: sw, h: sh } = screen;
  const stick = Math.min(160, Math.max(112, Math.min(sw, sh) * 0.3));
  const fire = Math.max(76, stick * 0.6);
  const small = SMALL;
  const places = {};
  const put = (name, x, y, size) => { places[name] = { x, y, half: size / 2 }; };
  // Where pause and sound may go, in order of preference: [pause, sound] centres.
  let corners;
  let stickAt, fireAt;
  if (landscape) {
    // The thumbs' columns; over the frame's lower corners when too narrow.
    const side = overlay ? Math.max(stick + 16, 210) : (sw - fr.w) / 2;
    const bottom = overlay ? box.y + box.h - 8 : sy + sh - 16;
    stickAt = [sx + side / 2, bottom - stick / 2];
    fireAt = [sx + sw - side / 2, bottom - fire / 2 - 8];
    // At the top of the right thumb's column, sound below pause or beside
    // it; else at the top of the left one's.
    const right = Math.min(sx + sw - side / 2, sx + sw - EDGE - small / 2);
    const left = Math.max(sx + side / 2, sx + EDGE + small / 2);
    const row = sy + 16 + small / 2;
    // Or at the screen's very edges, one under or beside the other.
    const farRight = sx + sw - EDGE - small / 2;
    const farLeft = sx + EDGE + small / 2;
    corners = [[[right, row], [right, row + small + 12]], [[right, row], [right - small - 12, row]],
               [[left, row], [left + small + 12, row]], [[farRight, row], [farRight, row + small + 12]],
               [[farLeft, row], [farLeft, row + small + 12]], [[farLeft, row], [farLeft + small + 12, row]],
               [[farRight, row], [farRight - small - 12, row]]];
  } else {
    // The band below the frame, above the bar; over the frame's foot when
    // the frame leaves no band.
    const top = overlay ? box.y + box.h - Math.max(small + 16 + stick, fire + small + 24) - 8 : box.y + box.h;
    const bottom = overlay ? box.y + box.h - 8 : sy + sh - barH;
    const mid = (top + bottom) / 2;
    // Pause and sound in the band's top left corner, the stick below them.
    const row = top + 8 + small / 2;
    const x = sx + EDGE + 4 + small / 2;
    corners = [[[x, row], [x + small + 12, row]]];
    const stickY = Math.min(Math.max(mid, row + small / 2 + 8 + stick / 2), bottom - stick / 2);
    stickAt = [sx + Math.max(stick / 2 + 16, sw * 0.25), stickY];
    fireAt = [sx + sw - Math.max(fire / 2 + 24, sw * 0.22), mid + (small + 12) / 2];
  }
  // The arc over fire reaches small + 8 + small / 2 to each side of it, and
  // the stick its half: both kept on the screen however narrow it is.
  const arc = small + 8 + small / 2;
  fireAt[0] = Math.min(fireAt[0], sx + sw - EDGE - Math.max(arc, fire / 2));
  fireAt[0] = Math.max(fireAt[0], sx + EDGE + Math.max(arc, fire / 2));
  stickAt[0] = Math.max(stickAt[0], sx + EDGE + stick / 2);
  put('stick', stickAt[0], stickAt[1], stick);
  put('fire', fireAt[0], fireAt[1], fire);
  const above = fireAt[1] - fire / 2 - small / 2 - 10;
  put('b2', fireAt[0] - small - 8, above + 10, small);
  put('b3', fireAt[0], above, small);
  put('b4', fireAt[0] + small + 8, above + 10, small);
  const thumbs = Object.values(places);
  // The panel (PANEL: parts of the frame): the score and the record along
  // its top, the lives below the score.
  const offPanel = (c) => PANEL.every(([x, y, w, h]) =>
    c.x + c.half <= fr.x + x * fr.w || c.x - c.half >= fr.x + (x + w) * fr.w ||
    c.y + c.half <= fr.y + y * fr.h || c.y - c.half >= fr.y + (y + h) * fr.h);
  const free = (c) => c.x - c.half >= sx && c.x + c.half <= sx + sw && offPanel(c) &&
      thumbs.every((o) => Math.abs(o.x - c.x) >= o.half + c.half + 4 || Math.abs(o.y - c.y) >= o.half + c.half + 4);
  const chosen = corners.find(([p, q]) => free({ x: p[0], y: p[1], half: small / 2 }) &&
                                          free({ x: q[0], y: q[1], half: small / 2 })) || corners[0];
  put('pause', chosen[0][0], chosen[0][1], small);
  put('sound', chosen[1][0], chosen[1][1], small);
  return places;
}
