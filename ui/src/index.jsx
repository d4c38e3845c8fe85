import { render } from 'solid-js/web';
import '@fontsource/poppins/300.css';
import '@fontsource/poppins/400.css';
import '@fontsource/poppins/500.css';
import '@fontsource/poppins/600.css';
import '@fontsource/instrument-serif/400.css';
import './styles.css';
import App from './App.jsx';

render(() => <App />, document.getElementById('root'));
