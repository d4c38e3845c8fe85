// Cuts count characters (code points), so a cut never splits an emoji or other
// character outside the basic plane in two.
export function charCount(text) {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

export function firstChars(text, count) {
  if (text.length <= count) return text;
  let out = '';
  let n = 0;
  for (const ch of text) {
    if (n === count) break;
    out += ch;
    n++;
  }
  return out;
}
