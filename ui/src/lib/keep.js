// Lists the page reloads from the back end (messages, tasks) come back as new objects
// even where nothing changed. <For> keys its rows by object, so a new object means a
// new row: everything rebuilt, every Markdown text parsed again. Handing back the
// earlier object wherever the data is the same lets the list keep those rows.

// Two values read from JSON: equal when they hold the same data.
export function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameData(a[k], b[k]));
}

// `next` with each item replaced by the item of `previous` with the same key where
// both hold the same data. An earlier item is handed out once at most, so a key that
// shows up twice still gets two objects.
export function keepUnchanged(previous, next, key = 'id') {
  if (!previous?.length || !Array.isArray(next)) return next;
  const earlier = new Map();
  for (const item of previous) {
    const id = item?.[key];
    if (id !== undefined && id !== null && !earlier.has(id)) earlier.set(id, item);
  }
  let same = previous.length === next.length;
  const kept = next.map((item, index) => {
    const id = item?.[key];
    const old = id === undefined || id === null ? undefined : earlier.get(id);
    const result = old !== undefined && sameData(old, item) ? old : item;
    if (result === old) earlier.delete(id);
    if (result !== previous[index]) same = false;
    return result;
  });
  // Nothing changed at all: the very same list, so nothing downstream runs again.
  return same ? previous : kept;
}
