import { createSignal, onCleanup } from 'solid-js';

const COPIED_MS = 1800;

export default function CopyButton(props) {
  const [copied, setCopied] = createSignal(false);
  let timer;
  onCleanup(() => clearTimeout(timer));
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(props.text);
      setCopied(true);
      clearTimeout(timer);
      timer = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (err) {
      console.error('Copy failed:', err);
    }
  };
  return (
    <button class="copy-button" onClick={copy}>
      {copied() ? '✓ Copied' : 'Copy'}
    </button>
  );
}
