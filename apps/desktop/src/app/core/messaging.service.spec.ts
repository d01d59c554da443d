import { DesktopMessage, DesktopMessageType, MESSAGING_CHANNEL, MessagingService } from './messaging.service';

/** Lets the channel deliver what was posted. */
const delivery = () => new Promise<void>((resolve) => setTimeout(resolve, 20));

describe('MessagingService', () => {
  const open: MessagingService[] = [];
  const page = () => {
    const service = new MessagingService();
    open.push(service);
    return service;
  };
  afterEach(() => open.splice(0).forEach((service) => service.ngOnDestroy()));

  const pickerResult: DesktopMessage = {
    type: DesktopMessageType.TargetPickerResult,
    payload: { selected: 7, targetType: 1, targetName: 'Editor' },
  };

  it('delivers to the other instances, never back to the posting one', async () => {
    const main = page();
    const picker = page();
    const heardByMain = vi.fn();
    const heardByPicker = vi.fn();
    main.listen(DesktopMessageType.TargetPickerResult, heardByMain);
    picker.listen(DesktopMessageType.TargetPickerResult, heardByPicker);

    picker.post(pickerResult);
    await delivery();
    expect(heardByMain).toHaveBeenCalledOnce();
    expect(heardByMain.mock.calls[0][0].data).toEqual(pickerResult);
    expect(heardByPicker).not.toHaveBeenCalled();
  });

  it('calls the listeners of the message type in registration order, and only those', async () => {
    const main = page();
    const panel = page();
    const order: string[] = [];
    main.listen(DesktopMessageType.RecordingPanelPause, () => order.push('pause 1'));
    main.listen(DesktopMessageType.RecordingPanelStop, () => order.push('stop'));
    main.listen(DesktopMessageType.RecordingPanelPause, () => order.push('pause 2'));
    main.listen(DesktopMessageType.RecordingPanelPause, () => order.push('pause 3'));

    panel.post({ type: DesktopMessageType.RecordingPanelPause });
    await delivery();
    expect(order).toEqual(['pause 1', 'pause 2', 'pause 3']);
  });

  it('uses the shared channel name, so any page on it hears the posts', async () => {
    const other = new BroadcastChannel(MESSAGING_CHANNEL);
    const heard = vi.fn();
    other.onmessage = (arrival) => heard(arrival.data);
    page().post({ type: DesktopMessageType.RecordingPanelCancel });
    await delivery();
    other.close();
    expect(heard).toHaveBeenCalledWith({ type: 'recording-panel-cancel' });
  });

  it('drops messages nobody listens to, and a destroyed page stops acting', async () => {
    const main = page();
    const panel = page();
    const heard = vi.fn();
    main.listen(DesktopMessageType.RecordingPanelStop, heard);

    panel.post({ type: DesktopMessageType.RecordingPanelResume });
    await delivery();
    expect(heard).not.toHaveBeenCalled();

    main.ngOnDestroy();
    panel.post({ type: DesktopMessageType.RecordingPanelStop });
    await delivery();
    expect(heard).not.toHaveBeenCalled();
  });
});
