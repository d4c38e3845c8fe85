// No key is ever shown whole: long keys keep a short head and tail, short ones nothing.
export function maskKey(key) {
  if (key.length > 9) return key.slice(0, 5) + '•••••' + key.slice(-4);
  return '•••••';
}

export function keyBadge(savedKey) {
  const key = savedKey ?? '';
  return key.trim() ? `Active: ${maskKey(key)}` : 'No key saved';
}

// The token field: anything that does not start with a number, or zero, means the default.
export function parseMaxTokens(value) {
  return parseInt(String(value), 10) || 8192;
}
