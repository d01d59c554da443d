import { provideHttpClientTesting } from '@angular/common/http/testing';
import { ComponentFixture, TestBed } from '@angular/core/testing';

import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../../testing/fake-bridge';
import { MESSAGING_CHANNEL } from '../../core/messaging.service';
import { environment } from '../../../environments/environment';
import { appProviders } from '../../app.config';
import { RecordingPanel } from './recording-panel';

describe('recording panel page', () => {
  let core: FakeBridge;
  let fixture: ComponentFixture<RecordingPanel>;
  let mainWindow: BroadcastChannel;
  let heard: unknown[];
  const page = () => fixture.nativeElement as HTMLElement;
  const button = (name: 'pause' | 'cancel' | 'complete') =>
    page().querySelector(`kelvane-panel-button.${name} button`) as HTMLButtonElement;
  const counter = () => page().querySelector('.counter') as HTMLElement;
  const click = (element: HTMLElement) => {
    element.click();
    fixture.detectChanges();
  };
  const stepAdded = (stepNum: number) => {
    core.emit('step_added', JSON.stringify({ step_num: stepNum, screenshot_status: 'converting' }));
    fixture.detectChanges();
  };
  /** What the panel asked of the core, apart from the credential reads of every window's start. */
  const commands = () =>
    core.calls.filter((call) => !call.cmd.endsWith('_credential') && call.cmd !== 'get_capture_state');
  /** Messages reach another window's channel asynchronously. */
  const heardTypes = async (count: number) => {
    await vi.waitFor(() => expect(heard.length).toBeGreaterThanOrEqual(count));
    return heard.map((message) => (message as { type: string }).type);
  };

  beforeEach(() => {
    core = installFakeBridge('qv_recording_panel');
    heard = [];
    mainWindow = new BroadcastChannel(MESSAGING_CHANNEL);
    mainWindow.onmessage = (arrival) => heard.push(arrival.data);
    TestBed.configureTestingModule({
      providers: [...appProviders({ ...environment, no_sentry: true }), provideHttpClientTesting()],
    });
    fixture = TestBed.createComponent(RecordingPanel);
    fixture.detectChanges();
  });
  afterEach(() => {
    fixture.destroy();
    mainWindow.close();
    removeFakeBridge();
  });

  it('counts the step_added events it received: 0, then "1 steps", "2 steps"', () => {
    const text = () => page().querySelector('.counter__text')!.textContent!.replace(/\s+/g, ' ').trim();
    expect(text()).toBe('0 steps');
    stepAdded(0);
    expect(text()).toBe('1 steps');
    expect(page().querySelector('.counter b')!.textContent).toBe('1');
    stepAdded(1);
    expect(text()).toBe('2 steps');
    // An update is no new step, and a record the pages cannot use is not counted.
    core.emit('step_updated', JSON.stringify({ step_num: 1, screenshot_status: 'converted' }));
    const dropped = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    core.emit('step_added', JSON.stringify({ screenshot_status: 'converting' }));
    dropped.mockRestore();
    fixture.detectChanges();
    expect(text()).toBe('2 steps');
  });

  it('tells at once of a step the core could not save, and how many are lost', () => {
    const quiet = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const unsaved = () => page().querySelector<HTMLElement>('[data-unsaved]');
    const failed = (stepNum: number, field: 'screenshot_status' | 'video_status') => {
      core.emit('step_updated', JSON.stringify({ step_num: stepNum, [field]: 'error' }));
      fixture.detectChanges();
    };
    stepAdded(0);
    stepAdded(1);
    stepAdded(2);
    core.emit('step_updated', JSON.stringify({ step_num: 0, screenshot_status: 'converted' }));
    fixture.detectChanges();
    expect(unsaved()).toBeNull();

    failed(1, 'screenshot_status');
    expect(unsaved()!.textContent!.trim()).toBe('1 lost');
    expect(unsaved()!.getAttribute('role')).toBe('status');
    expect(unsaved()!.title).toBe(
      '1 of the 3 steps could not be saved on this computer (is the disk full?); they will be missing from the guide.',
    );
    failed(2, 'video_status');
    expect(unsaved()!.textContent!.trim()).toBe('2 lost');
    // The count and the note share the counter: the bar keeps its three buttons in view.
    expect(page().querySelector('.counter')!.contains(unsaved())).toBe(true);
    quiet.mockRestore();
  });

  it('tells that the recorded window was closed, and Complete still posts the stop', async () => {
    const gone = () => page().querySelector<HTMLElement>('[data-target-gone]');
    const coreSays = (event: string, payload: boolean) => {
      core.emit(event, payload);
      fixture.detectChanges();
    };
    const quiet = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    coreSays('recording', true);
    stepAdded(0);
    expect(gone()).toBeNull();

    coreSays('target_window_gone', true);
    expect(gone()!.textContent!.trim()).toBe('Window closed');
    expect(gone()!.getAttribute('role')).toBe('status');
    expect(gone()!.title).toBe(
      'The recorded window was closed: presses make no steps now. Complete finishes the guide with the steps made so far.',
    );
    // The count stays in view beside it, and the buttons work as before.
    expect(page().querySelector('.counter__text')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('1 steps');
    expect(page().querySelector('.counter')!.contains(gone())).toBe(true);
    click(button('complete'));
    expect(await heardTypes(1)).toEqual(['recording-panel-stop']);

    // Listed again (it was only hidden): the note goes.
    coreSays('target_window_gone', false);
    expect(gone()).toBeNull();
    // A next capture starts with its own target there.
    coreSays('target_window_gone', true);
    coreSays('recording', false);
    expect(gone()).not.toBeNull();
    coreSays('recording', true);
    expect(gone()).toBeNull();
    quiet.mockRestore();
  });

  it('Pause then Resume: posts pause, then resume; icon and tooltip follow its own flag', async () => {
    const icon = () => button('pause').querySelector('zv-icon')!.getAttribute('data-icon');
    const pauseButton = () => fixture.debugElement.children[1].query((node) => node.name === 'kelvane-panel-button');
    expect(icon()).toBe('pause_outline');
    expect(pauseButton().componentInstance.tooltip()).toBe('Pause');

    click(button('pause'));
    expect(icon()).toBe('play_outline');
    expect(pauseButton().componentInstance.tooltip()).toBe('Resume');
    click(button('pause'));
    expect(icon()).toBe('pause_outline');

    expect(await heardTypes(2)).toEqual(['recording-panel-pause', 'recording-panel-resume']);
    expect(heard.every((message) => (message as { payload?: unknown }).payload === undefined)).toBe(true);
  });

  it('two quick Completes post the stop twice; Cancel posts the cancel', async () => {
    click(button('complete'));
    click(button('complete'));
    click(button('cancel'));
    expect(await heardTypes(3)).toEqual(['recording-panel-stop', 'recording-panel-stop', 'recording-panel-cancel']);
    // The panel acts on nothing itself.
    expect(commands()).toEqual([]);
  });

  it('a click on the counter only toggles its highlight', async () => {
    click(counter());
    expect(counter().classList).toContain('counter--highlight');
    click(counter());
    expect(counter().classList).not.toContain('counter--highlight');
    click(counter());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(heard).toEqual([]);
    expect(commands()).toEqual([]);
    expect(fixture.componentInstance.isOnPause()).toBe(false);
  });

  it('has the colours, icons and left tooltips of its three buttons', () => {
    const buttons = fixture.debugElement
      .queryAll((node) => node.name === 'kelvane-panel-button')
      .map((node) => {
        const b = node.componentInstance;
        return [b.icon(), b.tooltip(), b.bgColor(), b.bgColorHover(), b.iconColor(), b.tooltipPosition(), b.disabled()];
      });
    expect(buttons).toEqual([
      ['pause_outline', 'Pause', 'var(--primary-50)', 'var(--primary-100)', 'var(--primary-500)', ['left'], false],
      ['x_circle_outline', 'Cancel', '#fef2f2', '#fee2e2', '#ef4444', ['left'], false],
      ['check_circle_outline', 'Complete', '#10b981', '#059669', 'white', ['left'], false],
    ]);
  });

  it('a press on the bar moves the window; on a button or on the counter it does not', () => {
    const press = (element: Element) =>
      element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    for (const name of ['pause', 'cancel', 'complete'] as const) press(button(name));
    press(counter().querySelector('b')!);
    expect(core.callsOf('plugin:window|start_dragging')).toEqual([]);
    press(page().querySelector('.panel')!);
    press(page().querySelector('.mark__dot')!);
    press(page().querySelector('.buttons')!);
    expect(core.callsOf('plugin:window|start_dragging')).toHaveLength(3);
  });
});
