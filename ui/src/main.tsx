import '@xterm/xterm/css/xterm.css';
import 'virtual:symbol-font.css';
import './styles.css';
import { startPageOnceDrawn } from './entry';

startPageOnceDrawn();
