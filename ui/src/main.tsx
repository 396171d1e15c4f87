import '@xterm/xterm/css/xterm.css';
import './styles.css';
import { startPage } from './entry';

startPage();
