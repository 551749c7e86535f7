// What the game's C++ side calls in the browser: each call is handed to the
// page's script (main.mjs), which owns the canvas, the audio, the input and storage.
mergeInto(LibraryManager.library, {
  varleto_page_read_input: function () {
    return Module['page'].readInput();
  },
  varleto_page_play_wave: function (index) {
    Module['page'].playWave(index);
  },
  varleto_page_present: function (rgba) {
    Module['page'].present(rgba);
  },
  varleto_page_keep_record: function (record) {
    Module['page'].keepRecord(record >>> 0);
  },
});
