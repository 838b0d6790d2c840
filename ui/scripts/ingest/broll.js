// The B-roll module's doors as the workspace meets them. Sorting B-roll is not part of this
// build: every dropped clip stays with the interviews, and a B-roll block read from a project is
// kept as it was and written back unchanged.
(function () {
  'use strict';

  const W = window;

  function block() {
    const b = W._broll;
    return b && typeof b === 'object' ? b : null;
  }
  function clips() {
    const b = block();
    return b && Array.isArray(b.clips) ? b.clips : [];
  }

  const BrollQueue = {
    tabChanged() { return false; },
    has(path) { return clips().some((c) => c && c.path === path); },
    refreshFile(record) {
      const clip = clips().find((c) => c && c.path === record.path);
      if (clip) clip.file = { ...(clip.file || {}), ...record };
    },
    noAudioTrack() { return false; },
    takeBackAtDrop() { return []; },
    dropPartition(held) { return { silent: [], grouped: held.slice() }; },
    classifyAtDrop() { return { added: 0, needs: 0 }; },
    classifyAfterSync() { return { moved: 0 }; },
    afterLoad() {},
    reset() {},
    blockForSave() {
      const b = block();
      if (!b) return null;
      const bins = Array.isArray(b.bins) ? b.bins : [];
      return clips().length || bins.length ? b : null;
    },
    footerPart() {
      const n = clips().length;
      return n ? ` · ${n} B-roll` : '';
    },
    renderSectionHtml() { return ''; },
    attach() {},
    loadThumbs() {},
    moveToBrollItemsHtml() { return ''; },
    moveFileToBroll() { return false; },
    placedPaths() { return []; },
    afterBlockChange() {},
    drawerFaceHidden() {},
    clearSelection() {},
  };

  W.BrollQueue = BrollQueue;
})();
