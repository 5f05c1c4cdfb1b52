import { render } from 'preact';
import { askIdFromHash } from './bridge';
import { holdRenderingWhileHidden } from './hiddenRendering';
import { MainView } from './views/MainView';
import { AskView } from './views/AskView';
import './style.css';

const root = document.getElementById('app');
if (!root) throw new Error('#app not found');

holdRenderingWhileHidden();
const askId = askIdFromHash(window.location.hash);
render(askId === null ? <MainView /> : <AskView id={askId} />, root);
