import * as bridge from '../bridge.js';

// Links leave the app through the system's default handler, never the app's own view.
export default function ExternalLink(props) {
  const open = (event) => {
    event.preventDefault();
    bridge.openExternal(props.href).catch((err) => console.error('Failed to open link:', err));
  };
  return (
    <a href={props.href} target="_blank" rel="noopener noreferrer" onClick={open}>
      {props.href.replace(/^https:\/\//, '')}
    </a>
  );
}
