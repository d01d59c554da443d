import { provideZonelessChangeDetection } from '@angular/core';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { MESSAGING_CHANNEL } from '../../core/messaging.service';
import { TargetPicker, TargetRecord, cardValues, sortWindows } from './target-picker';

const screen = (id: number, is_primary: boolean, width = 1440, height = 900): TargetRecord =>
  ({ height, id, is_primary, name: `Monitor #${id}`, preview: 'U0NSRUVO', width, x: 0, y: 0 }) as TargetRecord;
const win = (id: number, app_name: string, title: string): TargetRecord =>
  ({ app_name, current_monitor: '1', height: 600, id, preview: 'V0lO', process_id: 9, title, width: 800, x: 0, y: 0 }) as TargetRecord;

describe('card values and window order', () => {
  it.each([
    ['the main display listed first', [screen(1, true)], ['*Screen 1']],
    ['the secondary display listed first', [screen(5, false), screen(1, true)], ['Screen 1', '*Screen 2']],
    ['no main display', [screen(3, false), screen(4, false)], ['Screen 1', 'Screen 2']],
  ])('screens: %s', (_, screens, titles) => {
    expect(screens.map((record, i) => cardValues(record, i).title)).toEqual(titles);
  });

  it('a screen gives its size in points, a window its application, every card its preview address', () => {
    expect(cardValues(screen(1, true, 1440, 900), 0)).toEqual({
      title: '*Screen 1',
      description: '1440x900',
      preview: 'data:image/webp;base64, U0NSRUVO',
    });
    expect(cardValues(win(7, 'Firefox', 'Docs'), 3)).toEqual({
      title: 'Docs',
      description: 'Firefox',
      preview: 'data:image/webp;base64, V0lO',
    });
  });

  it('an empty preview leaves only the prefix; a record of neither kind shows its id', () => {
    expect(cardValues({ ...win(7, 'a', 'b'), preview: '' }, 0).preview).toBe('data:image/webp;base64, ');
    expect(cardValues({ id: 42, preview: 'eA==' }, 0)).toEqual({ title: '42', description: '', preview: 'data:image/webp;base64, eA==' });
  });

  it.each([
    ['by application name in UTF-16 order', [win(1, 'Zed', 't'), win(2, 'arc', 't'), win(3, 'Arc', 't')], [3, 1, 2]],
    ['then by title', [win(1, 'Arc', 'b'), win(2, 'Arc', 'B'), win(3, 'Arc', 'a')], [2, 3, 1]],
    ['keeping the core order of equal windows', [win(9, 'Term', 'sh'), win(4, 'Term', 'sh'), win(6, 'Term', 'sh')], [9, 4, 6]],
    ['before letters come digits, and "é" after "z"', [win(1, 'é', ''), win(2, 'z', ''), win(3, '1', '')], [3, 2, 1]],
  ])('windows sort %s', (_, windows, ids) => {
    expect(sortWindows(windows).map((record) => record.id)).toEqual(ids);
  });
});

describe('target picker page', () => {
  let core: FakeBridge;
  let fixture: ComponentFixture<TargetPicker>;
  let received: unknown[];
  let listener: BroadcastChannel;

  function serve(screens: unknown, windows: unknown): void {
    core.on('list_screens', () => (typeof screens === 'string' ? screens : JSON.stringify(screens)));
    core.on('list_windows', () => (typeof windows === 'string' ? windows : JSON.stringify(windows)));
  }

  async function open(): Promise<HTMLElement> {
    TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] });
    fixture = TestBed.createComponent(TargetPicker);
    await fixture.whenStable();
    return fixture.nativeElement;
  }

  const page = () => fixture.nativeElement as HTMLElement;
  const cards = (list: 'screens' | 'windows') => [...page().querySelectorAll(`.${list} app-preview-card`)] as HTMLElement[];
  const titles = (list: 'screens' | 'windows') => cards(list).map((card) => card.querySelector('.card-title')!.textContent!.trim());
  const marked = (list: 'screens' | 'windows') =>
    cards(list).map((card) => card.querySelector('zv-icon')!.getAttribute('data-selected') === 'true');
  const selectButton = () => page().querySelector('button.select') as HTMLButtonElement;
  const click = async (element: Element) => {
    (element as HTMLElement).click();
    await fixture.whenStable();
  };
  const headings = () => [...page().querySelectorAll('h2')].map((h) => h.textContent!.trim());

  beforeEach(() => {
    core = installFakeBridge('qv_target_picker');
    received = [];
    listener = new BroadcastChannel(MESSAGING_CHANNEL);
    listener.onmessage = (arrival) => received.push(arrival.data);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });
  afterEach(() => {
    listener.close();
    TestBed.resetTestingModule();
    removeFakeBridge();
    vi.restoreAllMocks();
  });

  /** Lets a posted message arrive, or show that none did. */
  const delivery = () => new Promise((resolve) => setTimeout(resolve, 20));

  it('asks for both lists with previews and shows the spinner until both answer', async () => {
    let answerScreens!: (text: string) => void;
    core.on('list_screens', () => new Promise((resolve) => (answerScreens = resolve)));
    core.on('list_windows', () => '[]');
    await open();
    expect(core.calls).toEqual([
      { cmd: 'list_screens', args: { withPreview: true } },
      { cmd: 'list_windows', args: { withPreview: true } },
    ]);
    expect(page().querySelector('zv-loader')).not.toBeNull();
    expect(fixture.componentInstance.loading()).toBe(true);
    answerScreens(JSON.stringify([screen(1, true)]));
    await delivery();
    await fixture.whenStable();
    expect(page().querySelector('zv-loader')).toBeNull();
    expect(titles('screens')).toEqual(['*Screen 1']);
  });

  it('shows the screens in the core order and the windows sorted, under both headings', async () => {
    serve([screen(5, false, 1920, 1080), screen(1, true)], [win(30, 'Zed', 'main.rs'), win(31, 'Arc', 'News'), win(32, 'arc', 'x')]);
    await open();
    expect(headings()).toEqual(['Screens', 'Windows']);
    expect(titles('screens')).toEqual(['Screen 1', '*Screen 2']);
    expect(titles('windows')).toEqual(['News', 'main.rs', 'x']);
    expect(cards('screens')[0].querySelector('.card-description')!.textContent!.trim()).toBe('1920x1080');
    expect(cards('windows')[0].querySelector('img')!.getAttribute('src')).toBe('data:image/webp;base64, V0lO');
    expect(page().querySelector('.zv-custom-scroll-always')).not.toBeNull();
    expect(selectButton().disabled).toBe(true);
  });

  it('shows both headings when only one list has entries', async () => {
    serve([], [win(3, 'Files', 'Home')]);
    await open();
    expect(headings()).toEqual(['Screens', 'Windows']);
    expect(cards('screens')).toEqual([]);
  });

  it.each([
    ['both lists empty', '[]', '[]'],
    ['a failed screen list', 'fail', '[]'],
    ['a failed window list', JSON.stringify([screen(1, true)]), 'fail'],
    ['a text that is not JSON', JSON.stringify([screen(1, true)]), '[{"id":'],
    ['a text that is not a list', JSON.stringify([screen(1, true)]), '{"id":3}'],
  ])('%s: only the header remains and Select never enables', async (_, screens, windows) => {
    for (const [cmd, text] of [['list_screens', screens], ['list_windows', windows]]) {
      core.on(cmd, () => {
        if (text === 'fail') throw 'listing failed';
        return text;
      });
    }
    const logged = vi.spyOn(console, 'error');
    await open();
    expect(page().querySelector('zv-loader')).toBeNull();
    expect(headings()).toEqual([]);
    expect(page().querySelector('h1')!.textContent!.trim()).toBe("Choose which window or screen you'd like to record");
    expect(fixture.componentInstance.screens()).toEqual([]);
    expect(selectButton().disabled).toBe(true);
    expect(logged).not.toHaveBeenCalled();
    expect(core.callsOf('plugin:log|log')).toEqual([]);
  });

  it('marking a screen posts it as a desktop capture on Select and closes the picker', async () => {
    serve([screen(1, true), screen(2, false)], [win(30, 'Zed', 'main.rs')]);
    await open();
    await click(cards('screens')[1]);
    expect(marked('screens')).toEqual([false, true]);
    expect(console.log).toHaveBeenCalledWith('id', 2);
    expect(selectButton().disabled).toBe(false);
    await click(selectButton());
    await delivery();
    expect(received).toEqual([{ type: 'target-picker-result', payload: { selected: 2, targetType: 0, targetName: 'New desktop capture' } }]);
    expect(core.callsOf('close_window')).toEqual([{ cmd: 'close_window', args: { window: { CaptureTargetPicker: {} } } }]);
  });

  it('marking a window names the guide after its title; another click moves the mark', async () => {
    serve([screen(1, true)], [win(30, 'Zed', 'main.rs'), win(31, 'Arc', 'News')]);
    await open();
    await click(cards('windows')[1]);
    await click(cards('windows')[0]);
    expect(marked('windows')).toEqual([true, false]);
    expect(marked('screens')).toEqual([false]);
    await click(selectButton());
    await delivery();
    expect(received).toEqual([{ type: 'target-picker-result', payload: { selected: 31, targetType: 1, targetName: 'News' } }]);
  });

  it('a screen and a window with the same id are marked together; the last click gives the type', async () => {
    serve([screen(7, true)], [win(7, 'Term', 'sh')]);
    await open();
    await click(cards('windows')[0]);
    expect(marked('screens')).toEqual([true]);
    expect(marked('windows')).toEqual([true]);
    await click(cards('screens')[0]);
    await click(selectButton());
    await delivery();
    expect(received).toEqual([{ type: 'target-picker-result', payload: { selected: 7, targetType: 0, targetName: 'New desktop capture' } }]);
  });

  it('Cancel after marking closes the picker and posts nothing', async () => {
    serve([screen(1, true)], [win(30, 'Zed', 'main.rs')]);
    await open();
    await click(cards('windows')[0]);
    await click(page().querySelector('button.cancel')!);
    await delivery();
    expect(received).toEqual([]);
    expect(core.callsOf('close_window')).toEqual([{ cmd: 'close_window', args: { window: { CaptureTargetPicker: {} } } }]);
  });

  it('the header moves the frameless window, its buttons do not', async () => {
    serve([], []);
    await open();
    const header = page().querySelector('[data-drag-region]')!;
    header.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    page().querySelector('button.cancel')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    expect(core.callsOf('plugin:window|start_dragging')).toEqual([{ cmd: 'plugin:window|start_dragging', args: {} }]);
  });
});
